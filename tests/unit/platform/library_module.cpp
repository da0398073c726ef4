// A module with one exported function and one exported counter, opened by
// the shared-library tests.
extern "C" {
__attribute__((visibility("default"))) int velmora_test_module_counter = 0;
__attribute__((visibility("default"))) int velmora_test_module_twice(int n) {
  ++velmora_test_module_counter;
  return 2 * n;
}
}
