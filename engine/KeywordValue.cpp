#include "KeywordValue"

#include "Escape"
#include "Global"
#include "Grammar"

#include <cstring>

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
        const MString& found =
            global.read(ZString(reference.name.data(), reference.name.size()), reference.start);
        if (values == Escape::html)
            writeHtmlEscaped(*this, found.getCursor(), found.getLength());
        else
            write(found);
        if (Run* run = global.openRun())
            run->checkText(getLength(), nullptr);
        p = reference.after;
    }
}

} // namespace kiv
