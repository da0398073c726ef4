/*
 * Resolves the libzip functions into a heap-allocated table once, on the first zip_api() call, and
 * hands out a pointer to it that stays owned by the static result.
 */
#include "velmora/libs/zip_api.h"

#include <memory>

#include "velmora/libs/library_names.h"
#include "velmora/libs/table_loader.h"

namespace velmora::libs {

namespace {

struct LoadedZip {
  std::unique_ptr<ZipApi> api;
  std::string why;
};

LoadedZip load_zip() {
  detail::TableLoader loader(VELMORA_ZIP_LIBRARY, "libzip");
  auto api = std::make_unique<ZipApi>();
  loader.get(api->open, "zip_open");
  loader.get(api->discard, "zip_discard");
  loader.get(api->fclose, "zip_fclose");
  loader.get(api->fopen_index, "zip_fopen_index");
  loader.get(api->fread, "zip_fread");
  loader.get(api->get_name, "zip_get_name");
  loader.get(api->get_num_entries, "zip_get_num_entries");
  loader.get(api->stat_index, "zip_stat_index");
  loader.get(api->get_error, "zip_get_error");
  loader.get(api->file_get_error, "zip_file_get_error");
  loader.get(api->file_get_external_attributes, "zip_file_get_external_attributes");
  loader.get(api->error_init_with_code, "zip_error_init_with_code");
  loader.get(api->error_fini, "zip_error_fini");
  loader.get(api->error_strerror, "zip_error_strerror");
  loader.get(api->error_code_zip, "zip_error_code_zip");
  // One missing function gives up the whole table, so a caller that gets a non-null pointer need
  // not test single slots.
  if (!loader.finish()) return {nullptr, loader.why()};
  return {std::move(api), {}};
}

}  // namespace

const ZipApi* zip_api(std::string* why) {
  // Threads that arrive during the first call wait until load_zip() has finished. The stored
  // result is const afterwards and can be read without a lock.
  static const LoadedZip loaded = load_zip();
  if (!loaded.api && why) *why = loaded.why;
  return loaded.api.get();
}

}  // namespace velmora::libs
