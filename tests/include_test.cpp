// The include tag: another template file processed where the element stands.
#include "render.h"

#include "../Vantor/Exception"
#include "../engine/Beneath"
#include "../engine/Descriptor"
#include "../engine/Document"
#include "../engine/Render"

#include <gtest/gtest.h>

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using vantor::ZString;

namespace {

namespace fs = std::filesystem;

// Fixture giving a test its own directory under /tmp, with the include root one level down.
// Whatever a test puts beside root lies outside the root yet is still removed at the end. Tests
// change the settings in global first and then call render().
class Include : public testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/kiv-include-XXXXXX";
        // On failure the assertion leaves SetUp before dir is assigned, so TearDown is not given
        // the unfilled pattern as a path.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        root = dir + "/root";
        fs::create_directory(root);
        global.diagnostics = nullptr;
        global.includeRoot = root;
    }
    // remove_all deletes symbolic links themselves and does not follow them, which matters because
    // some tests link from the root to places above it.
    void TearDown() override { fs::remove_all(dir); }

    // Writes content to name below the root, making its directories.
    void file(const std::string& name, const std::string& content) {
        // name must be relative: joining an absolute path with operator/ would drop root and write
        // elsewhere.
        const fs::path path = fs::path(root) / name;
        fs::create_directories(path.parent_path());
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before a render reads it. An existing file is truncated, which lets a test replace a
        // file between renders.
        std::ofstream(path, std::ios::binary) << content;
    }

    // Renders document as a text and through a Document, each with a copy of the store; both
    // must agree. Returns the output, or the error text after "error: ".
    std::string render(const std::string& document, const std::string& name = "") {
        // Rendering on copies leaves the fixture's global as the test set it, so a variable set by
        // one document does not show in the next. Effects on disk do happen twice, once for the
        // text and once for the Document.
        kiv::Global live = global;
        const std::string output = attempt(
            [&] { return kiv::render(ZString(document.data(), document.size()), live, name); });
        kiv::Global copy = global;
        // Built outside attempt(), so an exception from this constructor would leave the helper
        // instead of becoming an error text.
        const kiv::Document prepared(ZString(document.data(), document.size()));
        const std::string viaDocument = attempt([&] { return kiv::render(prepared, copy, name); });
        EXPECT_EQ(output, viaDocument) << document;
        return output;
    }

    // Turns a vantor::Exception into a string, so a case table can hold outputs and errors in one
    // column and the two renders can be compared even when both fail. Other exception types pass
    // through and fail the test.
    template <typename Render> static std::string attempt(Render&& render) {
        try {
            return render().str();
        } catch (const vantor::Exception& e) {
            return "error: " + e.text;
        }
    }

    std::string dir;
    std::string root;
    // Settings and variables for the renders. Tests that look up fault places hand a Global to
    // kiv::render directly, because the copies inside render() are gone when it returns.
    kiv::Global global;
};

TEST_F(Include, FileIsProcessedAsTheElementsContainer) {
    file("attrs.kiv", "[#[title]|$[site]]");
    file("set.kiv", "<set name=\"made\" value=\"in the file\"/>");
    file("layout.kiv", "<h1>#[title]</h1>#[body]<end/>");
    // i comes from the file's own loop and outer from the loop around the include, so outer=7
    // gives (17)(27)(37).
    file("loop.kiv", "<for name=\"i\" start=\"1\" end=\"3\" step=\"1\">(#[i]#[outer])</for>");
    file("raw.kiv", "#[title] <kiv>x</kiv>");
    file("blank.kiv", "a\n\n   \nb\n");
    file("sub/a.kiv", "A<include file=\"b.kiv\"/>");
    // The path is taken from sub, the folder of b.kiv, so ../attrs.kiv is the file in the root.
    // That run sets no site, which leaves the part after the bar empty: [up|].
    file("sub/b.kiv", "B<include file=\"../attrs.kiv\" title=\"up\"/>");
    struct Case {
        std::string document;
        std::string output;
    };
    // Attributes arrive in the file as #[...] locals, and a container arrives as #[body]. Names
    // without a value write nothing, so title="$[t]" gives an empty h1. The <end/> in the layout
    // is not a known tag and comes out as text.
    for (const Case& c : {
             Case{"<set name=\"site\" value=\"S\"/><include file=\"attrs.kiv\" title=\"T\"/>",
                  "[T|S]"},
             Case{"<include file=\"set.kiv\"/>$[made]", "in the file"},
             Case{"<include file=\"layout.kiv\" title=\"$[t]\">body: #[x]$[t]</include>",
                  "<h1></h1>body: <end/>"},
             Case{"<include file=\"layout.kiv\" title=\"L\" body=\"given\"/>",
                  "<h1>L</h1>given<end/>"},
             Case{"<for name=\"outer\" start=\"7\" end=\"8\" step=\"1\"><include "
                  "file=\"loop.kiv\"/>;</for>",
                  "(17)(27)(37);(18)(28)(38);"},
             Case{"<include file=\"raw.kiv\" title=\"T\" eval=\"no\"/>", "#[title] <kiv>x</kiv>"},
             Case{"<include file=\"blank.kiv\" filterblanklines=\"true\"/>", "a\nb\n"},
             Case{"<include file=\"sub/a.kiv\"/>", "AB[up|]"},
             Case{"<include file=\"./sub/../attrs.kiv\" title=\"n\"/>", "[n|]"},
         })
        EXPECT_EQ(render(c.document), c.output) << c.document;
}

// An include's attributes read the locals around it, as any element's do; the tag lines of the
// file are filtered under the setting in force where the include stands, and the line of the
// include itself writes the file and nothing of its own.
TEST_F(Include, LocalsReachItsAttributesAndTheFileTakesTheSettingOfItsPlace) {
    file("attrs.kiv", "[#[title]|$[site]]");
    // Unfiltered, the line breaks after <if> and after </if> both survive, giving "\n  in
    // file\n\n". Filtered, both tag lines vanish and "  in file\n" is left.
    file("lines.kiv", "<if expr=\"1\">\n  in file\n</if>\n");
    struct Case {
        std::string document;
        std::string output;
    };
    // In the fourth case the first line break stays, since the opening kiv tag stands outside the
    // setting it makes, while the include's own line adds no break. The last case includes one
    // file filtered, unfiltered and filtered again, so the setting must not stick to the text read
    // the first time.
    for (const Case& c : {
             Case{"<foreach name=\"p\" items=\"a,b\"><include file=\"attrs.kiv\" "
                  "title=\"#[p]!\"/></foreach>",
                  "[a!|][b!|]"},
             Case{"<kiv f=\"attrs.kiv\"><include file=\"#[f]\" title=\"$[= 1 + 1]\"/></kiv>",
                  "[2|]"},
             Case{"<include file=\"lines.kiv\"/>", "\n  in file\n\n"},
             Case{"<kiv filtertaglines=\"true\">\n<include file=\"lines.kiv\"/>\nafter\n</kiv>",
                  "\n  in file\nafter\n"},
             Case{"<kiv filtertaglines=\"true\"><include file=\"lines.kiv\"/></kiv>|"
                  "<include file=\"lines.kiv\"/>|<kiv filtertaglines=\"true\"><include "
                  "file=\"lines.kiv\"/></kiv>",
                  "  in file\n|\n  in file\n\n|  in file\n"},
         })
        EXPECT_EQ(render(c.document), c.output) << c.document;
}

// The cases pin which message wins when several would fit: a missing file attribute comes before
// the clash of body and container, and the form of the path is judged before the file is looked
// up.
TEST_F(Include, ChecksComeInOrderBeforeAnythingIsProcessed) {
    file("x.kiv", "x");
    struct Case {
        std::string document;
        std::string error;
    };
    // The second case has a body attribute, a container and no file, and reports the missing file.
    // In the last two the final dot belongs to the message, so an empty name ends in "file ." and
    // the name "." ends in "file ..".
    for (const Case& c : {
             Case{"<include/>", "include tag must have file defined."},
             Case{"<include body=\"b\">$[seen]</include>", "include tag must have file defined."},
             Case{"<include file=\"x.kiv\" body=\"b\"><set name=\"seen\" value=\"1\"/></include>",
                  "include tag cannot have both a body attribute and a container."},
             Case{"<include file=\"/etc/passwd\"/>",
                  "include file /etc/passwd must be a relative path."},
             Case{"<include file=\"../x\"/>", "include file ../x is outside the include root."},
             Case{"<include file=\"a/../../x\"/>",
                  "include file a/../../x is outside the include root."},
             Case{"<include file=\"missing.kiv\"/>", "Cannot include file missing.kiv."},
             Case{"<include file=\"\"/>", "Cannot include file ."},
             Case{"<include file=\".\"/>", "Cannot include file .."},
         })
        EXPECT_EQ(render(c.document), "error: " + c.error) << c.document;
}

TEST_F(Include, SwitchAndRootRefuseEveryInclude) {
    file("x.kiv", "x");
    // The switch is tested before the attributes: this include has no file, yet the error is the
    // one about being disabled.
    global.allowInclude = false;
    EXPECT_EQ(render("<include/>"), "error: include tag is disabled.");
    global.allowInclude = true;
    // An empty root has a message of its own, while a root that does not exist reads like a
    // missing file.
    global.includeRoot.clear();
    EXPECT_EQ(render("<include file=\"x.kiv\"/>"), "error: include tag has no include root.");
    global.includeRoot = root + "/nowhere";
    EXPECT_EQ(render("<include file=\"x.kiv\"/>"), "error: Cannot include file x.kiv.");
}

TEST_F(Include, NoLinkOrSpecialFileLeadsOutOrHoldsUp) {
    std::ofstream(dir + "/secret") << "secret";
    fs::create_symlink(dir + "/secret", root + "/absolute");
    // A link's relative target counts from the folder holding the link, so this one leads to
    // dir/secret, just above the root.
    fs::create_symlink("../secret", root + "/relative");
    fs::create_directory(root + "/sub");
    // From root/sub, ../.. is dir, so sub/up/secret reaches the secret through a linked directory
    // in the middle of the path, not through its last part.
    fs::create_directory_symlink("../..", root + "/sub/up");
    fs::create_symlink("/proc/self/root" + dir + "/secret", root + "/magic");
    ASSERT_EQ(mkfifo((root + "/fifo").c_str(), 0600), 0);
    for (const std::string name : {"absolute", "relative", "sub/up/secret"})
        EXPECT_EQ(render("<include file=\"" + name + "\"/>"),
                  "error: include file " + name + " is outside the include root.")
            << name;
    // A magic link resolves outside as well, or is refused as a magic link.
    EXPECT_NE(render("<include file=\"magic\"/>").find("error: "), std::string::npos);
    // Opening a fifo for reading normally waits for a writer, and there is none here, so a
    // blocking open would hang the test instead of failing it.
    EXPECT_EQ(render("<include file=\"fifo\"/>"), "error: Cannot include file fifo.");
    EXPECT_EQ(render("<include file=\"/dev/zero\"/>"),
              "error: include file /dev/zero must be a relative path.");
}

// Calls openByWalk directly, so the result does not depend on whether the kernel offers openat2.
// The links here stay inside the root and are refused all the same, unlike links met through the
// include tag, which may be followed within it.
TEST_F(Include, WalkWithoutOpenat2RefusesEveryLink) {
    file("sub/inner/file", "content");
    fs::create_symlink("inner", root + "/sub/link");
    fs::create_symlink("file", root + "/sub/inner/alias");
    const kiv::OpenFile rootDirectory(open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_GE(rootDirectory.fd, 0);
    // Taken after the root directory is opened, so that descriptor is in both counts and a
    // difference can come only from the walks.
    const auto before = kivtest::openDescriptors();
    {
        // The inner block ends the life of opened before the descriptors are compared again.
        const kiv::OpenFile opened(kiv::openByWalk(rootDirectory.fd, "sub/inner/file"));
        ASSERT_GE(opened.fd, 0);
        // Eight zeroed bytes for seven of content: the last one stays zero and ends the string
        // built below.
        char bytes[8] = {};
        EXPECT_EQ(read(opened.fd, bytes, sizeof bytes), 7);
        EXPECT_EQ(std::string(bytes), "content");
    }
    // A link as a middle part, a link as the last part, and a ".." that would lead back to an
    // existing file.
    for (const char* path : {"sub/link/file", "sub/inner/alias", "sub/../sub/inner/file"}) {
        // Cleared so that a value left by an earlier call cannot pass for the error of this walk.
        errno = 0;
        EXPECT_EQ(kiv::openByWalk(rootDirectory.fd, path), -1) << path;
        EXPECT_NE(errno, 0) << path;
    }
    // Refused walks count too: directories opened on the way to the refused part must be closed
    // again.
    EXPECT_EQ(kivtest::openDescriptors(), before);
}

TEST_F(Include, SelfInclusionAndFanOutStopAtTheirLimits) {
    file("self.kiv", "s<include file=\"self.kiv\"/>");
    EXPECT_EQ(render("<include file=\"self.kiv\"/>"), "error: Includes are nested too deeply.");
    file("deep31.kiv", "end");
    // deep0 to deep30 each include the next and deep31 holds the text, which makes 32 files open
    // inside one another, the deepest chain accepted.
    for (int level = 0; level < 31; ++level)
        file("deep" + std::to_string(level) + ".kiv",
             "<include file=\"deep" + std::to_string(level + 1) + ".kiv\"/>");
    EXPECT_EQ(render("<include file=\"deep0.kiv\"/>"), "end"); // 32 deep
    // Depth is counted along one chain and not summed over the document, so two chains of 32 side
    // by side both pass.
    EXPECT_EQ(render("<include file=\"deep0.kiv\"/><kiv><include file=\"deep0.kiv\"/></kiv>"),
              "endend");
    // Adds a 33rd level by turning the last file into another include, which is one too many.
    file("deep31.kiv", "<include file=\"deep32.kiv\"/>");
    file("deep32.kiv", "end");
    EXPECT_EQ(render("<include file=\"deep0.kiv\"/>"), "error: Includes are nested too deeply.");

    // Each file includes the next one twice, so fan30 would be reached 2^30 times, over a billion.
    // The chain is 31 files deep, within the depth limit, so it takes the pass limit to stop it.
    for (int level = 0; level < 30; ++level) {
        const std::string next = "<include file=\"fan" + std::to_string(level + 1) + ".kiv\"/>";
        file("fan" + std::to_string(level) + ".kiv", next + next);
    }
    file("fan30.kiv", "x");
    global.maxPasses = 1000;
    EXPECT_EQ(render("<include file=\"fan0.kiv\"/>"), "error: Pass limit exceeded.");
    global.maxPasses = 0;
    // Tags in included files count toward the nesting of the whole run: the chain that rendered
    // above now fails with the tag message, before the include depth is reached.
    global.maxNesting = 10;
    EXPECT_EQ(render("<include file=\"deep0.kiv\"/>"), "error: Tags are nested too deeply.");
}

TEST_F(Include, FileIsReadOnceARun) {
    file("x.kiv", "first");
    fs::create_symlink("x.kiv", root + "/alias.kiv");
    // Overwrites x.kiv in the middle of the run. The shell's output goes to the file, so the call
    // adds nothing to the rendered text.
    const std::string rewrite =
        "<call pgm=\"/bin/sh\" arg1=\"-c\" arg2=\"echo changed > " + root + "/x.kiv\"/>";
    const std::string document = "<include file=\"x.kiv\"/>" + rewrite +
                                 "<include file=\"x.kiv\"/><include file=\"alias.kiv\"/>";
    // Rendered directly and not through render(), whose second pass would start a new run and read
    // the changed file. The alias gives "first" as well, so a link shares the text already read
    // from its target.
    EXPECT_EQ(kiv::render(ZString(document.data(), document.size()), global).str(),
              "firstfirstfirst");
    // A new run reads the file afresh; the line break is the one echo writes.
    EXPECT_EQ(render("<include file=\"x.kiv\"/>"), "changed\n");
}

TEST_F(Include, LoadedTextsCountTowardTheRunsLimits) {
    file("big.kiv", std::string(5000, 'b'));
    file("two.kiv", "<include file=\"big.kiv\" eval=\"no\"/>");
    // The file's 5000 bytes alone exceed this, so loading it is enough to fail.
    global.maxMemory = 4000;
    EXPECT_EQ(render("<include file=\"big.kiv\"/>"), "error: Memory limit exceeded.");
    // Zero lifts the limit: the same file now renders through two.kiv.
    global.maxMemory = 0;
    // One copy of 5000 bytes fits and two make 10000, so the total over the run is what counts,
    // even for text two includes down.
    global.maxOutput = 9000;
    EXPECT_EQ(render("<include file=\"two.kiv\"/>"), std::string(5000, 'b'));
    EXPECT_EQ(render("<include file=\"two.kiv\"/><include file=\"two.kiv\"/>"),
              "error: Output limit exceeded.");
}

TEST_F(Include, DescriptorsAreClosedOnEveryWayOut) {
    file("x.kiv", "x");
    // Written to create the directory dir, which is then named as if it were a file.
    file("dir/y", "");
    const auto before = kivtest::openDescriptors();
    // A success, a directory, a missing file and a path outside the root. The results are ignored,
    // as other tests check the messages; here the descriptors matter.
    for (const std::string name : {"x.kiv", "dir", "missing", "../x"})
        render("<include file=\"" + name + "\"/>");
    EXPECT_EQ(kivtest::openDescriptors(), before);
}

// A file under two paths (a symbolic link and its target, or two hard links) is read once, but
// resolves its includes from the folder of the path that each include reached it by.
TEST_F(Include, FileUnderTwoPathsResolvesItsIncludesByThePathItWasReachedBy) {
    file("s2.kiv", "ROOT");
    file("sub/s2.kiv", "SUB");
    file("sub/inc.kiv", "<include file=\"s2.kiv\"/>");
    fs::create_symlink("sub/inc.kiv", root + "/link.kiv");
    fs::create_hard_link(root + "/sub/inc.kiv", root + "/hard.kiv");
    fs::create_symlink("inc.kiv", root + "/sub/near.kiv");
    const auto include = [](const std::string& name) { return "<include file=\"" + name + "\"/>"; };
    struct Case {
        std::string document;
        std::string output;
    };
    // Pairs run in both orders, because the text is kept from the first read and that first path
    // must not settle where s2.kiv is sought. Reached as link.kiv the folder is the root, giving
    // ROOT; reached as sub/inc.kiv it is sub, giving SUB. The loop repeats this with texts already
    // loaded.
    for (const Case& c : {
             Case{include("link.kiv") + "|" + include("sub/inc.kiv"), "ROOT|SUB"},
             Case{include("sub/inc.kiv") + "|" + include("link.kiv"), "SUB|ROOT"},
             Case{include("hard.kiv") + "|" + include("sub/inc.kiv"), "ROOT|SUB"},
             Case{include("sub/inc.kiv") + "|" + include("hard.kiv"), "SUB|ROOT"},
             Case{include("link.kiv") + "|" + include("sub/near.kiv") + "|" + include("hard.kiv"),
                  "ROOT|SUB|ROOT"},
             Case{"<for name=\"i\" start=\"1\" end=\"2\" step=\"1\">" + include("sub/inc.kiv") +
                      "|" + include("link.kiv") + ";</for>",
                  "SUB|ROOT;SUB|ROOT;"},
         })
        EXPECT_EQ(render(c.document), c.output) << c.document;
}

// The places of a fault: the document, line and column where it struck, then each include
// site outward.
std::vector<std::string> placesOf(kiv::Global& global, const char* where) {
    // An entry reads document:line:column. A top document rendered without a name has an empty
    // first part, as in ":3:1".
    std::vector<std::string> places;
    // Goes through the run held by global, so this must be the same Global the failed render was
    // given, with no other render on it in between.
    for (const kiv::Place& place : global.run()->documents().placesOf(where))
        places.push_back(std::string(place.document) + ":" + std::to_string(place.position.line) +
                         ":" + std::to_string(place.position.column));
    return places;
}

TEST_F(Include, FaultsAreLocatedInTheFileWithTheChainOfIncludeSites) {
    file("parts/row.kiv", "row\n\n  x<include file=\"cell.kiv\"/>");
    file("parts/cell.kiv", "cell\ncell\n  \tcell <if value1=\"a\">x</if>");
    file("parts/ok.kiv", "fine");
    // The include on the first line succeeds, so it must be absent from the chain, which holds
    // just the sites still open at the fault.
    file("page.kiv", "<include file=\"parts/ok.kiv\"/>\n<include file=\"parts/row.kiv\"/>");
    std::ifstream in(root + "/page.kiv");
    const std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The same fault is raised from the plain text and from a prepared Document, and both must
    // report the same places.
    for (const bool prepared : {false, true}) {
        kiv::Global run = global;
        const kiv::Document document = kiv::Document::copyOf(page);
        try {
            if (prepared)
                kiv::render(document, run, root + "/page.kiv");
            else
                kiv::render(ZString(page.data(), page.size()), run, root + "/page.kiv");
            FAIL() << "no fault raised";
        } catch (const vantor::Exception& e) {
            EXPECT_EQ(e.text, "value2 required if value1 specified.");
            EXPECT_EQ(
                placesOf(run, e.where),
                (std::vector<std::string>{root + "/parts/cell.kiv:3:9", root + "/parts/row.kiv:3:4",
                                          root + "/page.kiv:2:1"}));
        }
    }
}

TEST_F(Include, ChainNamesTheSiteThatReachedTheFaultNotTheFirst) {
    file("bad.kiv", "<if value1=\"a\"/>");
    file("a.kiv", "<include file=\"bad.kiv\" eval=\"no\"/>");
    const std::string document = "<include file=\"a.kiv\"/>\n\n<include file=\"bad.kiv\"/>";
    try {
        kiv::render(ZString(document.data(), document.size()), global);
        FAIL() << "no fault raised";
    } catch (const vantor::Exception& e) {
        EXPECT_EQ(placesOf(global, e.where),
                  (std::vector<std::string>{root + "/bad.kiv:1:1", ":3:1"}));
    }
}

// Each file is read by its target first and then by a link to it: the chain names the link.
// Through the link, the middle file's include finds the faulty leaf, which its target's did not.
TEST_F(Include, ChainNamesThePathThatReachedEachFile) {
    file("leaf.kiv", "<if value1=\"a\"/>");
    file("sub/leaf.kiv", "fine");
    file("sub/mid.kiv", "\n <include file=\"leaf.kiv\"/>");
    file("sub/bad.kiv", "\n<if value1=\"a\"/>");
    fs::create_symlink("sub/mid.kiv", root + "/mid.kiv");
    fs::create_hard_link(root + "/sub/mid.kiv", root + "/hard.kiv");
    fs::create_symlink("sub/bad.kiv", root + "/bad.kiv");
    struct Case {
        std::string document;
        std::vector<std::string> places;
    };
    for (const Case& c : {
             Case{"<include file=\"sub/mid.kiv\"/>\n<include file=\"mid.kiv\"/>",
                  {root + "/leaf.kiv:1:1", root + "/mid.kiv:2:2", ":2:1"}},
             Case{"<include file=\"sub/mid.kiv\"/>\n<include file=\"hard.kiv\"/>",
                  {root + "/leaf.kiv:1:1", root + "/hard.kiv:2:2", ":2:1"}},
             Case{"<include file=\"sub/bad.kiv\" eval=\"no\"/> <include file=\"bad.kiv\"/>",
                  {root + "/bad.kiv:2:1", ":1:41"}},
         }) {
        kiv::Global run = global;
        try {
            kiv::render(ZString(c.document.data(), c.document.size()), run);
            // Unlike FAIL, this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "no fault raised: " << c.document;
        } catch (const vantor::Exception& e) {
            EXPECT_EQ(placesOf(run, e.where), c.places) << c.document;
        }
    }
}

TEST_F(Include, TopDocumentPathGivesTheDirectoryOfItsIncludes) {
    file("site/part.kiv", "part");
    file("part.kiv", "top");
    const std::string document = "<include file=\"part.kiv\"/>";
    // page.kiv does not exist: the name serves for its directory, and the text comes from the
    // argument.
    EXPECT_EQ(render(document, root + "/site/page.kiv"), "part");
    EXPECT_EQ(render(document), "top");
    const std::string outside = "<include file=\"../root/part.kiv\"/>";
    // The document lies above the root here. Its directory is the base for the path but does not
    // widen the root, so even a plain part.kiv next to it is refused below.
    EXPECT_EQ(render(outside, dir + "/page.kiv"),
              "error: include file ../root/part.kiv is outside the include root.");
    EXPECT_EQ(render(document, dir + "/page.kiv"),
              "error: include file part.kiv is outside the include root.");
}

TEST_F(Include, LoopInAFileIsNotReadIntoTheIndexOfTheTopDocument) {
    file("loop.kiv", "<for name=\"i\" start=\"1\" end=\"3\" step=\"1\">[#[i]]</for>");
    // The top document on the stack, far from the file's text on the heap.
    char document[] = "<include file=\"loop.kiv\"/>";
    // The length leaves out the array's terminating zero, which would otherwise count as part of
    // the document.
    EXPECT_EQ(kiv::render(ZString(document, sizeof document - 1), global).str(), "[1][2][3]");
}

// The body is the container's output, rendered once: #[body] writes it as it is under every
// escaping mode, wherever in the file it is read; a modifier still decides for its reference,
// and a body given as an attribute is a value like any other.
TEST_F(Include, BodyIsOutputNeverEscapedAgain) {
    file("layout.kiv", "<div>#[body]</div>#[title]");
    file("deep.kiv", "<kiv><if expr=\"true\">[#[body]]</if></kiv>");
    file("modified.kiv", "#[body:html]|#[body:raw]|#[body:url]");
    // Passes its own body on to a second layout. The "&" goes through two files and still comes
    // out bare, while the title from $[v] is escaped once, to &lt;i&gt;.
    file("outer.kiv", "<include file=\"layout.kiv\" title=\"$[v]\">(#[body])</include>");
    global.value(ZString("v")) = "<i>";
    struct Case {
        std::string document;
        std::string output;
    };
    // The first case sets the two side by side: the container's <p>x & y</p> stays as it is, while
    // the title a&b becomes a&amp;b. Variables inside a container are escaped when it is rendered,
    // so $[v] there gives &lt;i&gt; and is not escaped a second time by #[body].
    for (const Case& c : {
             Case{"<include file=\"layout.kiv\" title=\"a&b\"><p>x & y</p></include>",
                  "<div><p>x & y</p></div>a&amp;b"},
             Case{"<include file=\"layout.kiv\">$[v]<b>#[x]</b></include>",
                  "<div>&lt;i&gt;<b></b></div>"},
             Case{"<include file=\"layout.kiv\" body=\"<p>\"/>", "<div>&lt;p&gt;</div>"},
             Case{"<include file=\"deep.kiv\"><p>&amp;</p></include>", "[<p>&amp;</p>]"},
             Case{"<include file=\"modified.kiv\">a&b</include>", "a&amp;b|a&b|a%26b"},
             Case{"<include file=\"outer.kiv\">&</include>", "<div>(&)</div>&lt;i&gt;"},
             Case{"<kiv escape=\"none\"><include file=\"layout.kiv\">&</include></kiv>",
                  "<div>&</div>"},
         }) {
        // Under an element's escape attribute, and under the run's mode.
        EXPECT_EQ(render("<kiv escape=\"html\">" + c.document + "</kiv>"), c.output) << c.document;
        global.escape = kiv::Escape::html;
        EXPECT_EQ(render(c.document), c.output) << c.document;
        // Put back so that the next case's first check gets its escaping from the kiv element
        // alone.
        global.escape = kiv::Escape::none;
    }
}

// A break or continue ends a loop of its own document: one in an included file does not reach
// a loop around the include, while one in the include's container, which is in the including
// document, does.
TEST_F(Include, BreakAndContinueDoNotCrossTheFile) {
    file("break.kiv", "#[i]<break/>");
    file("loop.kiv", "<for name=\"j\" start=\"1\" end=\"3\" step=\"1\">#[i]#[j]<break/></for>");
    file("layout.kiv", "[#[body]]");
    struct Case {
        std::string document;
        std::string output;
    };
    // In the last case, at i=2, the container has written "2" when continue strikes. That output
    // is kept, but the dot and the layout's brackets are not written, hence [1.]2[3.].
    for (const Case& c : {
             Case{"<for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><include file=\"break.kiv\"/>"
                  "</for>",
                  "error: break tag is not inside a loop."},
             Case{"<for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><include file=\"loop.kiv\"/>;"
                  "</for>",
                  "11;21;"},
             Case{"<for name=\"i\" start=\"1\" end=\"3\" step=\"1\"><include file=\"layout.kiv\">"
                  "#[i]<if expr=\"#[i] == 2\"><continue/></if>.</include></for>",
                  "[1.]2[3.]"},
         })
        EXPECT_EQ(render(c.document), c.output) << c.document;
    const std::string document =
        "<for name=\"i\" start=\"1\" end=\"2\" step=\"1\"><include file=\"break.kiv\"/></for>";
    try {
        kiv::render(ZString(document.data(), document.size()), global);
        FAIL() << "no fault raised";
    } catch (const vantor::Exception& e) {
        // The fault sits on the break tag, after the four characters of #[i], and the include
        // follows the 41 characters of the for tag.
        EXPECT_EQ(placesOf(global, e.where),
                  (std::vector<std::string>{root + "/break.kiv:1:5", ":1:42"}));
    }
}

TEST_F(Include, WasPlainTextBeforeAndIsAnElementNow) {
    file("x.kiv", "X");
    // The tag name must match in full, so <includes/> stays text. An empty container is accepted
    // like a self-closed tag.
    EXPECT_EQ(render("<includes/> <include file=\"x.kiv\"></include>"), "<includes/> X");
    // Without a slash the tag opens a container, so a missing end tag is an error even though the
    // file could be included.
    EXPECT_EQ(render("<include file=\"x.kiv\">"), "error: Missing end tag </include>.");
}

} // namespace
