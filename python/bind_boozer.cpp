// Functions of the Boozer field.
#include "binding.h"

namespace quor::py {

function_table boozer_functions() { return {}; }

}  // namespace quor::py
