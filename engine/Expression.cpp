#include "Expression"

#include "ExpressionParser"

using vantor::ZString;

namespace kiv {

Expression::Expression(ZString& expression, std::ostream* diagnostics)
    : Expression(expression, ExpressionScope{}, diagnostics) {}

Expression::Expression(ZString& expression, const ExpressionScope& scope,
                       std::ostream* diagnostics) {
    // The whole text, wherever its cursor is.
    const ZString text(expression.getData(),
                       static_cast<size_t>(expression.getCursor() - expression.getData()) +
                           expression.getLength());
    if (diagnostics)
        *diagnostics << "Expression construction:" << text << std::endl;
    evaluateExpression(std::string_view(text.getData(), text.getLength()), scope, *this);
}

} // namespace kiv
