#include "KeywordValue"

#include "Escape"
#include "Global"
#include "Grammar"
#include "Paths"

#include <cstring>
#include <string>
#include <string_view>

using vantor::MString;
using vantor::ZString;

namespace kiv {

// The value with each reference of its attribute-value grammar replaced.
KeywordValue::KeywordValue(ZString value, Global& global, Escape values) {
    const char* p = value.getCursor();
    const char* const end = p + value.getLength();
    for (;;) {
        const ValueReference reference = findValueReference(p, end);
        write(p, static_cast<size_t>(reference.start - p));
        if (reference.start == end)
            break;
        const Found found = readGlobal(global, reference.name, reference.start);
        std::string json;
        std::string_view text = found.textView();
        if (found.isTree()) {
            appendJsonForRun(json, found.node, global.openRun(), getLength(), reference.start);
            text = json;
        }
        if (values == Escape::html)
            writeHtmlEscaped(*this, text.data(), text.size());
        else
            write(text.data(), text.size());
        if (Run* run = global.openRun())
            run->checkText(getLength(), nullptr);
        p = reference.after;
    }
}

} // namespace kiv
