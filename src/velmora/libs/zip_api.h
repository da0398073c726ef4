#pragma once
// libzip, opened the first time a command reads an archive (tool
// installation), so that every other command starts without it. libzip's
// header gives the types and constants only; every call goes through the
// table below.
#include <zip.h>

#include <string>

namespace velmora::libs {

struct ZipApi {
  decltype(&::zip_open) open = nullptr;
  decltype(&::zip_discard) discard = nullptr;
  decltype(&::zip_fclose) fclose = nullptr;
  decltype(&::zip_fopen_index) fopen_index = nullptr;
  decltype(&::zip_fread) fread = nullptr;
  decltype(&::zip_get_name) get_name = nullptr;
  decltype(&::zip_get_num_entries) get_num_entries = nullptr;
  decltype(&::zip_stat_index) stat_index = nullptr;
  decltype(&::zip_get_error) get_error = nullptr;
  decltype(&::zip_file_get_error) file_get_error = nullptr;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes = nullptr;
  decltype(&::zip_error_init_with_code) error_init_with_code = nullptr;
  decltype(&::zip_error_fini) error_fini = nullptr;
  decltype(&::zip_error_strerror) error_strerror = nullptr;
  decltype(&::zip_error_code_zip) error_code_zip = nullptr;
};

// The table; nullptr when libzip cannot be opened or lacks a function, with
// the reason in `why` (when given). Opened once per process; safe from any
// thread.
const ZipApi* zip_api(std::string* why = nullptr);

}  // namespace velmora::libs
