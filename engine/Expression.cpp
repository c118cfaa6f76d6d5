#include "Expression"

using vantor::ZString;

namespace kiv {

Expression::Expression(ZString& expression, std::ostream* diagnostics) {
    if (diagnostics)
        *diagnostics << "Expression construction:" << expression << std::endl;
    if (expression.equals("true"))
        *this << "true";
    else if (expression.equals("false"))
        *this << "false";
}

} // namespace kiv
