/*
 * Builds the table of curl functions on the first call of curl_api() and keeps the outcome, table
 * or failure text, in a function-local static. A failed load is therefore kept too: later calls
 * give the same reason without another attempt.
 */
#include "velmora/libs/curl_api.h"

#include <memory>

#include "velmora/libs/library_names.h"
#include "velmora/libs/table_loader.h"

namespace velmora::libs {

namespace {

struct Loaded {
  std::unique_ptr<CurlApi> api;
  std::string why;
};

Loaded load() {
  detail::TableLoader loader(VELMORA_CURL_LIBRARY, "libcurl");
  auto api = std::make_unique<CurlApi>();
  // Stays out of the table because it is needed only here. It may be called only after finish()
  // has returned true, since until then the pointer can be null.
  decltype(&::curl_global_init) global_init = nullptr;
  loader.get(global_init, "curl_global_init");
  loader.get(api->easy_init, "curl_easy_init");
  loader.get(api->easy_cleanup, "curl_easy_cleanup");
  loader.get(api->easy_setopt, "curl_easy_setopt");
  loader.get(api->easy_perform, "curl_easy_perform");
  loader.get(api->easy_getinfo, "curl_easy_getinfo");
  loader.get(api->easy_strerror, "curl_easy_strerror");
  loader.get(api->slist_append, "curl_slist_append");
  loader.get(api->slist_free_all, "curl_slist_free_all");
  if (!loader.finish()) return {nullptr, loader.why()};
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return {nullptr, "libcurl could not be initialised"};
  return {std::move(api), {}};
}

}  // namespace

const CurlApi* curl_api(std::string* why) {
  static const Loaded loaded = load();
  if (!loaded.api && why) *why = loaded.why;
  return loaded.api.get();
}

}  // namespace velmora::libs
