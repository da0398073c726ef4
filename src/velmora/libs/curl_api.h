#pragma once
// libcurl, opened the first time a command needs HTTP (downloads, WinRM), so
// that every other command starts without it and its dependencies. curl's
// header gives the types and constants only; every call goes through the
// table below.
#include <curl/curl.h>

#include <string>

namespace velmora::libs {

struct CurlApi {
  decltype(&::curl_easy_init) easy_init = nullptr;
  decltype(&::curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&::curl_easy_setopt) easy_setopt = nullptr;
  decltype(&::curl_easy_perform) easy_perform = nullptr;
  decltype(&::curl_easy_getinfo) easy_getinfo = nullptr;
  decltype(&::curl_easy_strerror) easy_strerror = nullptr;
  decltype(&::curl_slist_append) slist_append = nullptr;
  decltype(&::curl_slist_free_all) slist_free_all = nullptr;
};

// The table, with curl_global_init already done; nullptr when libcurl cannot
// be opened or lacks a function, with the reason in `why` (when given).
// Opened once per process; safe from any thread.
const CurlApi* curl_api(std::string* why = nullptr);

}  // namespace velmora::libs
