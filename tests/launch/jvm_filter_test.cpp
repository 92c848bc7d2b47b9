/*
 * Runs lists of JVM arguments through the filter and compares both what is kept and the exact text
 * written to stderr, then checks the step that adds a missing module export. The filter returns a
 * new list, while the export step changes its list in place. Since stderr is compared as a whole,
 * the order and number of the diagnostics are part of what is tested, not just their wording.
 */
#include "launch/jvm_filter.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "launch/stderr_capture.h"

namespace ozo {
namespace {

using Args = std::vector<std::string>;

// Builds one expected stderr line, for example line(kDangling, "-p") gives "ozo-launcher: REJECTED
// jvm arg (dangling flag): -p" and a line end.
std::string line(const std::string& message, const std::string& arg) {
  return "ozo-launcher: " + message + ": " + arg + "\n";
}

// The first five texts give the reason for a refusal. The last four tell in which form the
// argument came, and follow the reason line when there is one.
const std::string kDeadly = "REJECTED jvm arg (deadly)";
const std::string kDangerous = "REJECTED -D prop (dangerous)";
// Also expected when the target is empty or has no dot, as with "=mymodule"; a dotted target that
// is not listed gets kTarget instead.
const std::string kUnnamed = "REJECTED add-opens (sensitive\u2192ALL-UNNAMED)";
const std::string kTarget = "REJECTED add-opens (target not whitelisted)";
const std::string kNotListed = "REJECTED jvm arg (not whitelisted)";
// For a single element with "=" in it, such as -XX:OnError=cmd.
const std::string kCombined = "REJECTED jvm arg (combined)";
// For a flag and its value given as two elements; the diagnostic shows them joined by "=" and both
// are dropped.
const std::string kPair = "REJECTED jvm arg (pair)";
// For a flag that needs a value but is the last element, so there is nothing to pair it with.
const std::string kDangling = "REJECTED jvm arg (dangling flag)";
const std::string kPlain = "REJECTED jvm arg";

// kept holds the surviving arguments in input order, spelled as they came in. stderr_text must
// match to the byte, and an empty one demands silence.
struct FilterCase {
  const char* name;
  Args input;
  Args kept;
  std::string stderr_text;
};

// A refusal usually prints two lines. "-javaagent:evil.jar" gives the deadly reason and then the
// plain form, while "-XX:OnError=cmd" ends with the combined form because of its "=". Path-like
// values such as "../x" print the plain line alone, and so does the empty string.
TEST(JvmFilter, OneTableOfArgumentsAndTheirDiagnostics) {
  // Several rows differ by one detail. "-AgentLib:jdwp" is refused in spite of its capitals, but
  // "--Add-Opens" is not taken for a value flag and passes together with the element after it.
  // "/lib/a.jar:/lib/b.jar" is kept as the value of -p, whereas "/abs/x.jar" standing alone is
  // refused. java.base/java.util may be opened to ALL-UNNAMED, java.base/java.lang may not.
  const std::vector<FilterCase> cases = {
      {"ordinary options are kept",
       {"-Xmx4G", "-XX:+UseG1GC", "-Dfml.ignoreInvalidMinecraftCertificates=true", "-ea", "-Xfuture", "-Xss2M",
        "-da:foo", "-Xnoclassgc", "-DlibraryDirectory=/lib"},
       {"-Xmx4G", "-XX:+UseG1GC", "-Dfml.ignoreInvalidMinecraftCertificates=true", "-ea", "-Xfuture", "-Xss2M",
        "-da:foo", "-Xnoclassgc", "-DlibraryDirectory=/lib"},
       ""},
      {"an -XX option naming an error hook falls through to not whitelisted",
       {"-XX:+HeapDumpOnOutOfMemoryError"},
       {},
       line(kNotListed, "-XX:+HeapDumpOnOutOfMemoryError") + line(kPlain, "-XX:+HeapDumpOnOutOfMemoryError")},
      {"deadly prefixes, alone and combined",
       {"-XX:OnError=cmd", "-javaagent:evil.jar", "-AgentLib:jdwp", "-Xbootclasspath/a:x.jar",
        "-Djava.security.manager=allow"},
       {},
       line(kDeadly, "-XX:OnError=cmd") + line(kCombined, "-XX:OnError=cmd") + line(kDeadly, "-javaagent:evil.jar") +
           line(kPlain, "-javaagent:evil.jar") + line(kDeadly, "-AgentLib:jdwp") + line(kPlain, "-AgentLib:jdwp") +
           line(kDeadly, "-Xbootclasspath/a:x.jar") + line(kPlain, "-Xbootclasspath/a:x.jar") +
           line(kDeadly, "-Djava.security.manager=allow") + line(kCombined, "-Djava.security.manager=allow")},
      {"properties: only the dangerous prefixes are refused",
       {"-Dlog4j2.formatMsgNoLookups=true", "-Dlog4j.formatMsgLookup=true", "-Dasm=1", "-D", "-dsa",
        "-Dcom.sun.jndi.ldap.object.trustURLCodebase=true"},
       {"-Dlog4j2.formatMsgNoLookups=true", "-Dasm=1", "-D", "-dsa"},
       line(kDangerous, "-Dlog4j.formatMsgLookup=true") + line(kCombined, "-Dlog4j.formatMsgLookup=true") +
           line(kDangerous, "-Dcom.sun.jndi.ldap.object.trustURLCodebase=true") +
           line(kCombined, "-Dcom.sun.jndi.ldap.object.trustURLCodebase=true")},
      {"a sensitive opening to everyone drops the pair",
       {"--add-opens", "java.base/java.lang=ALL-UNNAMED"},
       {},
       line(kUnnamed, "--add-opens=java.base/java.lang=ALL-UNNAMED") +
           line(kPair, "--add-opens=java.base/java.lang=ALL-UNNAMED")},
      {"sensitive openings to listed targets stay as two elements",
       {"--add-opens", "java.base/java.lang.invoke=cpw.mods.securejarhandler", "--add-exports",
        "jdk.internal.misc=NET.NEOFORGED.FANCYMODLOADER.LOADER"},
       {"--add-opens", "java.base/java.lang.invoke=cpw.mods.securejarhandler", "--add-exports",
        "jdk.internal.misc=NET.NEOFORGED.FANCYMODLOADER.LOADER"},
       ""},
      {"a sensitive opening to another module is refused",
       {"--add-opens", "java.base/java.lang.invoke=com.example.mod"},
       {},
       line(kTarget, "--add-opens=java.base/java.lang.invoke=com.example.mod") +
           line(kPair, "--add-opens=java.base/java.lang.invoke=com.example.mod")},
      {"joined forms: listed target kept, undotted target refused, other packages kept",
       {"--add-exports=jdk.internal.misc=net.neoforged.fancymodloader.loader",
        "--add-opens=java.base/sun.security.util=mymodule", "--add-opens=java.base/java.util=ALL-UNNAMED",
        "--add-opens=java.base/jdk.internal.loader="},
       {"--add-exports=jdk.internal.misc=net.neoforged.fancymodloader.loader",
        "--add-opens=java.base/java.util=ALL-UNNAMED"},
       line(kUnnamed, "--add-opens=java.base/sun.security.util=mymodule") +
           line(kCombined, "--add-opens=java.base/sun.security.util=mymodule") +
           line(kUnnamed, "--add-opens=java.base/jdk.internal.loader=") +
           line(kCombined, "--add-opens=java.base/jdk.internal.loader=")},
      {"module and class-path flags take their values",
       {"-p", "/lib/a.jar:/lib/b.jar", "--add-modules", "ALL-MODULE-PATH", "-cp", "x.jar", "--module-path=/m"},
       {"-p", "/lib/a.jar:/lib/b.jar", "--add-modules", "ALL-MODULE-PATH", "-cp", "x.jar", "--module-path=/m"},
       ""},
      {"a patch-module pair is deadly", {"--patch-module", "java.base=x.jar"}, {},
       line(kDeadly, "--patch-module=java.base=x.jar") + line(kPair, "--patch-module=java.base=x.jar")},
      {"a value flag at the end dangles", {"-Xmx2G", "-p"}, {"-Xmx2G"}, line(kDangling, "-p")},
      {"a capitalised flag is no value flag",
       {"--Add-Opens", "java.base/java.lang"},
       {"--Add-Opens", "java.base/java.lang"},
       ""},
      {"plain values: no absolute, drive or parent paths",
       {"C:/mods/x.jar", "../x", "/abs/x.jar", "libraries/x.jar", "C:\\x.jar", ""},
       {"libraries/x.jar"},
       line(kPlain, "C:/mods/x.jar") + line(kPlain, "../x") + line(kPlain, "/abs/x.jar") + line(kPlain, "C:\\x.jar") +
           line(kPlain, "")},
      {"lone dash and unknown short options",
       {"-", "-esa", "-verbose"},
       {},
       line(kNotListed, "-") + line(kPlain, "-") + line(kNotListed, "-esa") + line(kPlain, "-esa") +
           line(kNotListed, "-verbose") + line(kPlain, "-verbose")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew in each pass, so one row's diagnostics cannot leak into the next comparison.
    test::StderrCapture capture;
    Args kept = filter_jvm_args(c.input);
    std::string err = capture.text();
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(err, c.stderr_text);
  }
}

// An existing export counts in joined or two-element form and in other letter case, and is then
// left as written. A lone --add-exports without a value does not count, nor does --add-opens for
// the same package, so those rows gain the joined export at the end.
TEST(JvmFilter, SecureJarHandlerExportIsAddedOnlyWhenMissing) {
  const std::string joined = "--add-exports=java.base/sun.security.util=cpw.mods.securejarhandler";
  struct Case {
    Args input;
    Args expected;
  };
  const std::vector<Case> cases = {
      {{}, {joined}},
      {{"-Xss2M"}, {"-Xss2M", joined}},
      {{"--add-exports", "JAVA.BASE/sun.security.util=cpw.mods.SecureJarHandler"},
       {"--add-exports", "JAVA.BASE/sun.security.util=cpw.mods.SecureJarHandler"}},
      {{"--ADD-EXPORTS=java.base/sun.security.util=cpw.mods.securejarhandler"},
       {"--ADD-EXPORTS=java.base/sun.security.util=cpw.mods.securejarhandler"}},
      {{"--add-exports"}, {"--add-exports", joined}},
      {{"--add-opens", "java.base/sun.security.util=cpw.mods.securejarhandler"},
       {"--add-opens", "java.base/sun.security.util=cpw.mods.securejarhandler", joined}},
  };
  for (const auto& c : cases) {
    // Works on a copy, since the function appends to the list it is given and the table is const.
    Args args = c.input;
    ensure_securejarhandler_export(args);
    EXPECT_EQ(args, c.expected);
  }
}

}  // namespace
}  // namespace ozo
