/*
 * Builds a text from value, copying it as is except for each $[name], which is replaced by what
 * global.read gives; that result is not scanned again for references.
 */
#include "KeywordValue"

#include "Tag"

#include <cstring>

using vantor::ZString;

namespace kiv {

// value := { text | "$[" name ( "]" | end ) }, name being any bytes but "]"
KeywordValue::KeywordValue(ZString value, Global& global) {
    while (!value.eod()) {
        const char* start = value.getCursor();
        const size_t run =
            static_cast<size_t>(findByte(start, start + value.getLength(), '$') - start);
        write(start, run);
        value.incrementCursor(vantor::toInt(run));
        if (value.eod())
            break;
        if (!value.ifNext("$[")) {
            write('$');
            value.nextChar();
            continue;
        }
        ZString name = value.getTokenExclude("]");
        // The closing bracket is optional at the end of value, so "a$[b" still reads b.
        value.ifNext("]");
        write(global.read(name, start + run));
        if (Run* run = global.openRun())
            run->checkText(getLength(), nullptr);
    }
}

} // namespace kiv
