/*
 * Builds the text of an attribute value in one pass from left to right, appending to this object.
 * The constructor lets findValueReference find the next reference, copies the plain text before it
 * as it stands, then hands globals and locals to writeFound and in-place expressions to
 * writeInPlace. Escaping touches the values of references only. Programs come from the scope's
 * index when it has one and are compiled on the spot otherwise.
 */
#include "KeywordValue"

#include "../Vantor/MString"
#include "Data"
#include "Escape"
#include "ExpressionParser"
#include "ExpressionProgram"
#include "Fault"
#include "Global"
#include "Grammar"
#include "OpenElement"
#include "Paths"

#include <cstring>
#include <string>
#include <string_view>

using vantor::MString;
using vantor::ZString;

namespace kiv {

// The value with each reference of its attribute-value grammar replaced.
KeywordValue::KeywordValue(ZString value, const ValueScope& scope, Escape values) {
    const char* p = value.getCursor();
    const char* const end = p + value.getLength();
    // Counts the in-place references in the order they are met, which must be the order of the
    // index's inPlaceValues: with firstInPlace 4, the second one reads entry 5.
    std::uint32_t inPlace = scope.firstInPlace;
    for (;;) {
        const ValueReference reference = findValueReference(p, end, scope.readsLocals);
        // With no reference left, start is end, so this writes the tail and the loop stops.
        write(p, static_cast<size_t>(reference.start - p));
        if (reference.start == end)
            break;
        switch (reference.kind) {
        case ValueReference::Kind::global:
            writeFound(readGlobal(scope.global, reference.name, reference.start), scope,
                       reference.start, values);
            break;
        case ValueReference::Kind::local:
            // A local that is not found adds nothing, unless strict mode makes it a fault.
            if (const Found found = findLocalPath(scope.locals, reference.name))
                writeFound(found, scope, reference.start, values);
            else if (scope.global.strict)
                Global::undefinedVariable(reference.name, true, reference.start);
            break;
        case ValueReference::Kind::inPlace:
            writeInPlace(reference, scope, inPlace++, values);
            break;
        }
        if (Run* run = scope.global.openRun())
            run->checkText(getLength(), nullptr);
        p = reference.after;
    }
}

// Writes what a reference at where found: a text, or a list or record as its JSON; escaped as
// values says.
void KeywordValue::writeFound(const Found& found, const ValueScope& scope, const char* where,
                              Escape values) {
    // Declared outside the branch because text may view it until the write below.
    std::string json;
    std::string_view text = found.textView();
    if (found.isTree()) {
        appendJsonForRun(json, found.node, scope.global.openRun(), getLength(), where);
        text = json;
    }
    if (values == Escape::html)
        writeHtmlEscaped(*this, text.data(), text.size());
    else
        write(text.data(), text.size());
}

// Writes the value of an in-place reference, the inPlace-th of the index's in-place values of
// the scope: its program's, or its fault raised; as its modifier says, or as values says.
void KeywordValue::writeInPlace(const ValueReference& reference, const ValueScope& scope,
                                std::uint32_t inPlace, Escape values) {
    const char* where = reference.start;
    const ExpressionProgram* program = nullptr;
    ExpressionProgram compiled;
    if (scope.index) {
        const PreparedInPlace& read = scope.index->inPlaceValues[inPlace];
        // A fault stored in the index is raised only now, when its reference is reached.
        if (read.fault != PreparedInPlace::none)
            raiseAt(scope.index->faults[read.fault].text.c_str(), where);
        program = &scope.index->programs[read.program];
    } else {
        compileExpression(reference.name, where, compiled);
        if (reference.inPlace.fault != Reference::Fault::none)
            raiseAt(referenceFaultText(reference.inPlace, false).c_str(), where);
        program = &compiled;
    }
    const ExpressionScope expressionScope{&scope.global, scope.global.openRun(), scope.locals,
                                          where, program};
    const bool modified = reference.inPlace.modified;
    const Modifier modifier = reference.inPlace.modifier;
    // A modifier overrides values: raw goes out unescaped even when values is html. Both cases
    // here need no buffer.
    if (modified ? modifier == Modifier::raw : values == Escape::none)
        return runExpression(*program, expressionScope, *this);
    if (modified && modifier == Modifier::json) {
        // The JSON is written as it is, even when values is html.
        std::string json;
        runExpressionAsJson(*program, expressionScope, json);
        write(json.data(), json.size());
        return;
    }
    MString result;
    runExpression(*program, expressionScope, result);
    // Without a modifier, values is not none here, so the result is HTML-escaped; whatever
    // modifier remains is URL-encoded.
    if (!modified || modifier == Modifier::html) {
        writeHtmlEscaped(*this, result.getCursor(), result.getLength());
    } else {
        writeUrlEncoded(*this, result.getCursor(), result.getLength());
    }
}

} // namespace kiv
