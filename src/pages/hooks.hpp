#pragma once
// What page commands need from modules that are built beside this one: the update log's page holds
// and the search index's write of a page's search text. Each owner installs its function once at
// start-up; until then the defaults are the safe ones.
#include "pages/cache.hpp"
#include "pages/docs.hpp"

namespace nuvel::pages {

// Default: every page counts as held, so nothing is evicted before the holds are known.
void set_hold_check(IsHeld is_held);
IsHeld hold_check();

// Default: a page created with search text is refused rather than created without it.
void set_search_text_writer(SearchTextWriter writer);
SearchTextWriter search_text_writer();

}  // namespace nuvel::pages
