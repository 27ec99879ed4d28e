#include "app/contest/rule_sub_editors.h"

namespace kavlo::contest {

RuleSubEditors default_sub_editors() { return {}; }

}  // namespace kavlo::contest
