/*
 * Checks the attributes written in element heads and turns what is wrong into messages paired with
 * a place in the source. The DocumentIndex keeps attributes, splits and in-place values in flat
 * arrays, and elements and splits refer to their part by a first position and a count, which
 * become spans here without copying. headValueFaults judges literal values and passes on faults
 * already stored in the index, while strictHeadFaults looks for unknown attributes and text stuck
 * to a value. Both append to the caller's vector and leave its earlier entries alone.
 * conditionFaultOf and scanFaultText instead hand back a result for the caller to place.
 */
#include "ElementCheck"

#include "Condition"
#include "Fault"

#include <algorithm>

namespace kiv {

bool ElementShape::has(std::string_view attribute) const {
    return std::any_of(
        attributes.begin(), attributes.end(),
        [attribute](const PreparedAttribute& each) { return each.name == attribute; });
}

// The shape's attributes are a view into index.attributes, so the shape must not outlive the index
// or a change to that array.
ElementShape shapeOf(const DocumentIndex& index, const PreparedElement& element) {
    return {{index.attributes.data() + element.firstAttribute, element.attributeCount},
            element.headEnd == HeadEnd::container,
            element.inLoop};
}

// Searches from the back, so when an attribute is repeated the last one counts: with eval="no"
// eval="yes" the result is the "yes" entry. The pointer refers into the span's own storage, and
// null means the attribute was not written.
const PreparedAttribute* lastWritten(std::span<const PreparedAttribute> attributes,
                                     std::string_view attribute) {
    const auto found =
        std::find_if(attributes.rbegin(), attributes.rend(),
                     [attribute](const PreparedAttribute& each) { return each.name == attribute; });
    return found == attributes.rend() ? nullptr : &*found;
}

// Null means the value is accepted. The comparison is exact, so "Yes" or an empty value gets the
// message.
const char* evalFault(std::string_view value) {
    return value == "yes" || value == "no" ? nullptr : "Keyword 'eval' must be 'yes' or 'no'.";
}

const char* escapeFault(std::string_view value) {
    return value == "html" || value == "none" ? nullptr : "escape must be one of html, none.";
}

const char* tagLinesFault(std::string_view value) {
    return value == "true" || value == "false" ? nullptr
                                               : "filtertaglines must be one of true, false.";
}

const char* conditionFaultOf(std::span<const PreparedAttribute> attributes) {
    const PreparedAttribute* type = lastWritten(attributes, "type");
    // A type that contains a reference still counts as present, but its raw text is not the final
    // value, so null is passed in its place.
    const bool typeKnown = type && !type->hasReference;
    return conditionFault({lastWritten(attributes, "value1") != nullptr,
                           lastWritten(attributes, "value2") != nullptr, type != nullptr,
                           lastWritten(attributes, "expr") != nullptr,
                           typeKnown ? &type->raw : nullptr});
}

namespace {

// The faults that reading found in the in-place references of attributes, which the index
// holds in their order, up to those of the attribute after the last.
void inPlaceFaults(const DocumentIndex& index, std::span<const PreparedAttribute> attributes,
                   std::vector<ElementFault>& faults) {
    // front() and the one-past-the-end element below need a non-empty range.
    if (attributes.empty())
        return;
    // An attribute stores only where its in-place values start, so the end is the start of the
    // next attribute's values. If this range starts at 4 and the next attribute starts at 7,
    // entries 4, 5 and 6 are read. After the index's last attribute there is nothing to
    // dereference, so the size of inPlaceValues is the end.
    const PreparedAttribute* after = attributes.data() + attributes.size();
    const std::uint32_t end = after == index.attributes.data() + index.attributes.size()
                                  ? static_cast<std::uint32_t>(index.inPlaceValues.size())
                                  : after->firstInPlace;
    for (std::uint32_t at = attributes.front().firstInPlace; at != end; ++at) {
        const std::uint32_t fault = index.inPlaceValues[at].fault;
        if (fault != PreparedInPlace::none)
            faults.push_back({index.faults[fault].text, index.faults[fault].where});
    }
}

} // namespace

void headValueFaults(const DocumentIndex& index, const PreparedElement& element,
                     std::vector<ElementFault>& faults) {
    const std::span<const PreparedAttribute> attributes = shapeOf(index, element).attributes;
    const PreparedAttribute* eval = lastWritten(attributes, "eval");
    // A value with a reference is skipped because its raw text says nothing yet about the result;
    // the same holds for escape and filtertaglines.
    if (eval && !eval->hasReference)
        if (const char* fault = evalFault(eval->raw))
            faults.push_back({fault, element.head});
    const PreparedAttribute* escape = lastWritten(attributes, "escape");
    if (escape && !escape->hasReference)
        if (const char* fault = escapeFault(escape->raw))
            faults.push_back({fault, element.head});
    const PreparedAttribute* tagLines = lastWritten(attributes, "filtertaglines");
    if (tagLines && !tagLines->hasReference)
        if (const char* fault = tagLinesFault(tagLines->raw))
            faults.push_back({fault, element.head});
    inPlaceFaults(index, attributes, faults);
    // Splits have attribute ranges of their own, so the call for the head does not cover their
    // in-place values.
    for (std::uint32_t split = element.firstSplit; split != element.firstSplit + element.splitCount;
         ++split)
        inPlaceFaults(index,
                      {index.attributes.data() + index.splits[split].firstAttribute,
                       index.splits[split].attributeCount},
                      faults);
}

std::string scanFaultText(ScanFault fault, std::string_view name, const SplitNames& splits) {
    const std::string tag(name);
    switch (fault) {
    // Both cases leave the switch and get the missing end tag text, so a caller has to test for
    // none before asking for a message.
    case ScanFault::none:
    case ScanFault::missingEndTag:
        break;
    case ScanFault::headSyntax:
        return "Tag head has a syntax error.";
    case ScanFault::tooDeep:
        return "Tags are nested too deeply.";
    case ScanFault::secondSplit:
        return tag + " tag cannot have more than one " + std::string(splits.plain) + ".";
    case ScanFault::conditionalAfterPlain:
        return tag + " tag has " + std::string(splits.conditional) + " after " +
               std::string(splits.plain) + ".";
    }
    return "Missing end tag </" + tag + ">.";
}

namespace {

bool isHeadBlank(char ch) {
    return ch == ' ' || ch == '\n' || ch == '\t';
}

// The faults of the attributes of one head, named name, that knows the attributes known (and
// the common ones, for an element's head), and whose ">" or "/>" starts at closing.
void strictAttributeFaults(std::string_view name, std::string_view known, bool common,
                           std::span<const PreparedAttribute> attributes, const char* closing,
                           std::vector<ElementFault>& faults) {
    for (const PreparedAttribute& attribute : attributes) {
        if (!knowsAttribute(known, attribute.name) &&
            !(common && knowsAttribute(commonAttributes, attribute.name)))
            faults.push_back(
                {std::string(name) + " tag has no attribute " + std::string(attribute.name) + ".",
                 attribute.name.data()});
        // Steps over the one character that follows the raw value, its closing quote. In
        // a="x"b="y" the value x leads to b, which is reported as b="y", up to the next blank or
        // the head's closing. The bound is tested before the character is read.
        const char* stray = attribute.raw.data() + attribute.raw.size() + 1;
        if (stray >= closing || isHeadBlank(*stray))
            continue;
        const char* end = std::find_if(stray, closing, isHeadBlank);
        faults.push_back({"Attribute value of " + std::string(attribute.name) + " is followed by " +
                              quotedForMessage({stray, static_cast<size_t>(end - stray)}) + ".",
                          stray});
    }
}

// Where the ">" or "/>" that ends the head from head to after starts.
const char* closingOf(const char* head, const char* after) {
    // The length test keeps after[-2] inside the head. Both "<a>" and "<a/>" give offset 2.
    return after - head >= 2 && after[-2] == '/' ? after - 2 : after - 1;
}

} // namespace

void strictHeadFaults(const DocumentIndex& index, const PreparedElement& element,
                      std::vector<ElementFault>& faults) {
    const std::string_view name(element.head + 1, element.nameLength);
    // A negative tagClass has no entry in elementNames, so it must not be used as an index;
    // anyAttributes stands in as the known list.
    const std::string_view known =
        element.tagClass >= 0 ? elementNames[element.tagClass].attributes : anyAttributes;
    const char* after = element.head + element.headLength;
    strictAttributeFaults(name, known, true, shapeOf(index, element).attributes,
                          closingOf(element.head, after), faults);
    if (element.tagClass < 0)
        return;
    const std::string_view conditional = elementNames[element.tagClass].splits.conditional;
    for (std::uint32_t at = element.firstSplit; at != element.firstSplit + element.splitCount;
         ++at) {
        const PreparedSplit& split = index.splits[at];
        // Only conditional splits are checked, against the condition attributes alone, since the
        // common ones belong to element heads.
        if (split.conditional)
            strictAttributeFaults(
                conditional, conditionAttributes, false,
                {index.attributes.data() + split.firstAttribute, split.attributeCount},
                closingOf(split.tag, split.after), faults);
    }
}

} // namespace kiv
