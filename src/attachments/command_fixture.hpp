#pragma once
// Command tests on a real keyed store, called through the dispatcher as the page calls them.
#include "commands/store_fixture.hpp"

namespace nuvel::attachments::testing {

class StoreCommands : public commands::testing::StoreCommandTest {};

}  // namespace nuvel::attachments::testing
