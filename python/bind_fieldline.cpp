// Functions of field lines, flocks and maxima.
#include "binding.h"

namespace quor::py {

function_table fieldline_functions() { return {}; }

}  // namespace quor::py
