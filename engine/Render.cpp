#include "Render"

#include "__kiv"

namespace kiv {

vantor::MString render(vantor::ZString document, Global& global) {
    vantor::MString output;
    { __kiv root(implicitRoot, document, output, global); }
    global.checkOutput(output.getLength());
    return output;
}

} // namespace kiv
