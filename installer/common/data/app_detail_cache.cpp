/*
 * Builds the cache on first use; concurrent first calls are synchronised.
 */
#include "common/data/app_detail_cache.h"

AppDetailCache& AppDetailCache::Instance() {
  static AppDetailCache cache;
  return cache;
}
