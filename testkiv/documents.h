// The documents built into the testkiv driver.
#ifndef KIV_TESTKIV_DOCUMENTS
#define KIV_TESTKIV_DOCUMENTS

namespace testkiv {

// The sample: a root with a local attribute and blank-line filtering, a comment, text that
// looks like markup, set tags of every kind, references, an if inside a mysql container,
// a counted loop, a program's output and a file read into variables.
inline constexpr const char* sample =
    "<kiv name=\"localname\" filterblanklines=\"true\">\n"
    " <comment>This is a comment and should not show up in the "
    "output.</comment>\n"
    " <html>\n"
    " <set name=\"ix\" value=\"1\" />\n"
    " <set name=\"theexpr\" expr=\"true\" />\n"
    " <set name=\"varname$[ix]\" value=\"vardata\" scope=\"global\" />\n"
    " <set name=\"noeval\" eval=\"no\">this is the value store in "
    "#[name].</set>\n"
    " <set name=\"thename\" eval=\"yes\">this is the value store in "
    "#[name].</set>\n"
    " <set name=\"newname\" scope=\"global\">another container "
    "value</set>\n"
    " >>>$[noeval]<<<\n"
    " >>>$[thename]<<<\n"
    " local: >>>#[name]<<<\n"
    " <mysql key=\"uu\">\n"
    "  <if value1=\"X\" value2=\"Y\" type=\"eq\">\n"
    "   789\n"
    "   <if expr=\"false\">\n"
    "    123\n"
    "   <else>\n"
    "    456\n"
    "   </if>\n"
    "  </if>\n"
    " </mysql>\n"
    " <for name=\"ix\" start=\"1\" end=\"5\" step=\"1\">\n"
    "  -->#[ix]<--\n"
    " </for>\n"
    " <call pgm=\"/usr/bin/ls\" arg1=\"-al\" name=\"ls\" />\n"
    " $[ls]\n"
    " <read file=\"compile\" name=\"file\" />\n"
    " $[file]\n"
    " </html>\n"
    "</kiv>\n";

// A smaller document: an if whose expression is false, with text before and after an else.
inline constexpr const char* ifElse = "<kiv>\n"
                                      " <if expr=\"false\">\n"
                                      "  XXX\n"
                                      " <else>\n"
                                      "  YYY\n"
                                      " </if>\n"
                                      "</kiv>\n";

} // namespace testkiv

#endif
