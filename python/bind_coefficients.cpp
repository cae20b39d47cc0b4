// Functions of surface averages and transport coefficients.
#include "binding.h"

namespace quor::py {

function_table coefficient_functions() { return {}; }

}  // namespace quor::py
