// Stand-ins for the desktop application's module. Built with
// VELMORA_TEST_ENTRY: exports the entry, which gives 42 for the program name
// the tests pass and 9 for any other. Without it: a module that exports
// something else only.
#include <QtGlobal>
#include <cstring>

#ifdef VELMORA_TEST_ENTRY
extern "C" Q_DECL_EXPORT int velmora_gui_main(const char* program) {
  return program && std::strcmp(program, "velmora-under-test") == 0 ? 42 : 9;
}
#else
extern "C" Q_DECL_EXPORT int velmora_something_else() { return 1; }
#endif
