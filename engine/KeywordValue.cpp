#include "KeywordValue"

#include <cstring>

using vantor::ZString;

namespace kiv {

// value := { text | "$[" name ( "]" | end ) }, name being any bytes but "]"
KeywordValue::KeywordValue(ZString value, Global& global) {
    while (!value.eod()) {
        const char* start = value.getCursor();
        const void* dollar = std::memchr(start, '$', value.getLength());
        size_t run = dollar ? static_cast<size_t>(static_cast<const char*>(dollar) - start)
                            : value.getLength();
        write(start, run);
        value.incrementCursor(static_cast<int>(run));
        if (value.eod())
            break;
        if (!value.ifNext("$[")) {
            write('$');
            value.nextChar();
            continue;
        }
        ZString name = value.getTokenExclude("]");
        value.ifNext("]");
        write(global.value(name));
        global.checkOutput(getLength());
    }
}

} // namespace kiv
