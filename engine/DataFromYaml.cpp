// Data::fromYaml: the tree is built from the events of yaml-cpp's parser, which never makes
// nodes of its own: an alias gives its anchor's node again, and the nesting is bounded as the
// events arrive, before the parser's recursion goes deeper.
#include "Data"

#include "Fault"
#include "StackGuard"

#include <yaml-cpp/eventhandler.h>
#include <yaml-cpp/exceptions.h>
#include <yaml-cpp/mark.h>
#include <yaml-cpp/parser.h>

#include <cctype>
#include <istream>
#include <optional>
#include <streambuf>
#include <string>
#include <unordered_map>
#include <vector>

namespace kiv {

namespace {

constexpr std::string_view byteOrderMark = "\xEF\xBB\xBF";

// A stream over text in place, which the parser reads.
class ViewStream : private std::streambuf, public std::istream {
public:
    explicit ViewStream(std::string_view text) : std::istream(this) {
        char* begin = const_cast<char*>(text.data());
        setg(begin, begin, begin + text.size());
    }
};

// Builds the tree of the parser's events for a document of text, which starts at start (after
// a byte-order mark, which the parser's marks leave out).
class YamlEvents : public YAML::EventHandler {
public:
    YamlEvents(std::string_view text, size_t start) : text(text), start(start) {}

    void OnDocumentStart(const YAML::Mark&) override {}
    void OnDocumentEnd() override {}

    void OnNull(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        if (expectsKey())
            return takeKey(writtenNull(mark));
        placeRoot(mark);
        builder.null();
        const std::string nothing;
        valueGiven(anchor, &nothing);
    }

    void OnScalar(const YAML::Mark& mark, const std::string& tag, YAML::anchor_t anchor,
                  const std::string& value) override {
        if (expectsKey())
            return takeKey(value);
        placeRoot(mark);
        if (tag != "?")
            builder.string(value);
        else if (value == "true" || value == "True" || value == "TRUE")
            builder.boolean(true);
        else if (value == "false" || value == "False" || value == "FALSE")
            builder.boolean(false);
        else if (value.empty() || value == "~" || value == "null" || value == "Null" ||
                 value == "NULL")
            builder.null();
        else if (Data::isJsonNumber(value) && Data::numberInRange(value))
            builder.number(value);
        else
            builder.string(value);
        valueGiven(anchor, &value);
    }

    void OnAlias(const YAML::Mark& mark, YAML::anchor_t anchor) override {
        const auto found = anchored.find(anchor);
        if (found == anchored.end())
            fail("An alias must not stand inside the node of its anchor.", mark);
        const Anchored& node = found->second;
        if (expectsKey()) {
            if (!node.text)
                fail("A key must be a text.", mark);
            return takeKey(*node.text);
        }
        if (builder.depth() + node.built.nesting > maxDataNesting)
            dataNestedTooDeeply(text, whereOf(mark));
        placeRoot(mark);
        builder.add(node.built);
        valueGiven(0, nullptr);
    }

    void OnSequenceStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                         YAML::EmitterStyle::value) override {
        open(mark, anchor, false);
        builder.beginList();
    }
    void OnSequenceEnd() override { close(); }

    void OnMapStart(const YAML::Mark& mark, const std::string&, YAML::anchor_t anchor,
                    YAML::EmitterStyle::value) override {
        open(mark, anchor, true);
        builder.beginRecord();
    }
    void OnMapEnd() override { close(); }

    // Raises a fault of the parser as a fault of the data, at its mark.
    [[noreturn]] void fail(const YAML::Exception& exception) const {
        std::string message = exception.msg;
        if (!message.empty())
            message[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(message[0])));
        fail(message + ".", exception.mark);
    }

    // The tree, once the document has been read (null when it had none).
    std::shared_ptr<const Data> finish(Data::Root root) {
        if (!rootMark)
            builder.null();
        std::shared_ptr<const Data> data = builder.finish();
        if (root == Data::Root::record && !data->root().isRecord())
            raiseInData("Data root must be a record.", text,
                        rootMark ? whereOf(*rootMark) : text.data() + start);
        return data;
    }

private:
    // A list or record being read.
    struct Level {
        bool isRecord;
        bool keyNext; // a record's next node is a key
        YAML::anchor_t anchor;
    };
    // An anchor's node: what the builder gave for it, and a text's text, for an alias that
    // stands as a key.
    struct Anchored {
        Data::Builder::Built built;
        std::optional<std::string> text;
    };

    const char* whereOf(const YAML::Mark& mark) const {
        if (mark.is_null() || mark.pos < 0 || static_cast<size_t>(mark.pos) > text.size() - start)
            return text.data() + start;
        return text.data() + start + mark.pos;
    }
    [[noreturn]] void fail(const std::string& message, const YAML::Mark& mark) const {
        raiseInData(message, text, whereOf(mark));
    }

    bool expectsKey() const { return !levels.empty() && levels.back().keyNext; }

    void takeKey(const std::string& key) {
        builder.key(key);
        levels.back().keyNext = false;
    }

    // The text of the null at mark that stands as a key: the word that spells it, or nothing.
    std::string writtenNull(const YAML::Mark& mark) const {
        const std::string_view written = text.substr(whereOf(mark) - text.data());
        for (const std::string_view word : {"~", "null", "Null", "NULL"})
            if (written.starts_with(word))
                return std::string(word);
        return "";
    }

    void placeRoot(const YAML::Mark& mark) {
        if (!rootMark)
            rootMark = mark;
    }

    // After a value (a text's text, or null): the anchor that names it, and the next node of a
    // record is a key.
    void valueGiven(YAML::anchor_t anchor, const std::string* value) {
        if (anchor != 0)
            anchored[anchor] = {builder.last(), value ? std::optional(*value) : std::nullopt};
        if (!levels.empty() && levels.back().isRecord)
            levels.back().keyNext = true;
    }

    void open(const YAML::Mark& mark, YAML::anchor_t anchor, bool isRecord) {
        if (expectsKey())
            fail("A key must be a text.", mark);
        if (builder.depth() >= maxDataNesting || !stackHasRoom())
            dataNestedTooDeeply(text, whereOf(mark));
        placeRoot(mark);
        levels.push_back({isRecord, isRecord, anchor});
    }

    void close() {
        const YAML::anchor_t anchor = levels.back().anchor;
        levels.pop_back();
        builder.end();
        valueGiven(anchor, nullptr);
    }

    std::string_view text;
    size_t start;
    Data::Builder builder;
    std::vector<Level> levels;
    std::unordered_map<YAML::anchor_t, Anchored> anchored;
    std::optional<YAML::Mark> rootMark; // the first node's
};

} // namespace

std::shared_ptr<const Data> Data::fromYaml(std::string_view text, Root root) {
    const size_t start = text.starts_with(byteOrderMark) ? byteOrderMark.size() : 0;
    YamlEvents events(text, start);
    try {
        ViewStream stream(text);
        YAML::Parser parser(stream);
        parser.HandleNextDocument(events);
    } catch (const YAML::Exception& exception) {
        events.fail(exception);
    }
    return events.finish(root);
}

} // namespace kiv
