/*
 * Turns an expression's text into its value, which the constructed object then holds as its own
 * text: "1 + 2" leaves "3", and a blank text, which compiles to no steps, leaves it empty.
 */
#include "Expression"

#include "ExpressionParser"
#include "ExpressionProgram"
#include "ProgramCache"
#include "Run"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>

using vantor::ZString;

namespace kiv {

namespace {

// Runs the program the element's reading compiled, or one the run kept for the text, or one
// compiled now.
void evaluateExpression(std::string_view text, const ExpressionScope& scope,
                        vantor::MString& result) {
    if (scope.program)
        return runExpression(*scope.program, scope, result);
    // The size is tested before the cache is asked, so a text over the limit is compiled anew at
    // each evaluation.
    if (scope.run && text.size() <= ProgramCache::longestText)
        return runExpression(scope.run->programCache().programOf(text, scope.where), scope, result);
    // The steps refer to bytes by offset into the program's own texts, so it has to live until the
    // run ends.
    ExpressionProgram program;
    compileExpression(text, scope.where, program);
    runExpression(program, scope, result);
}

} // namespace

Expression::Expression(ZString& expression, std::ostream* diagnostics)
    : Expression(expression, ExpressionScope{}, diagnostics) {}

Expression::Expression(ZString& expression, const ExpressionScope& scope,
                       std::ostream* diagnostics) {
    // The whole text, wherever its cursor is.
    const std::string_view text(expression.getData(),
                                static_cast<size_t>(expression.getCursor() - expression.getData()) +
                                    expression.getLength());
    if (diagnostics) {
        *diagnostics << "Expression construction:";
        // Written by its length, so that a zero byte does not cut it short, and flushed before
        // evaluation can raise a fault.
        diagnostics->write(text.data(), static_cast<std::streamsize>(text.size())) << std::endl;
    }
    evaluateExpression(text, scope, *this);
}

} // namespace kiv
