/*
 * Decides which JVM arguments of a pack reach the game. filter_jvm_args walks the list, joins a
 * flag with its separate value and asks check_jvm_arg about the result. That function lowers the
 * case once and tries its rules in order: outright bans first, then the accepted families, and
 * rejection for whatever is left. Kept arguments are moved to the new list in their original form
 * and order. ensure_securejarhandler_export works on a list independently and adds one export if
 * it is absent.
 */
#include "launch/jvm_filter.h"

#include <array>
#include <cstdio>

namespace ozo {

namespace {

// Matched as prefixes against the lowered argument, so entries must be written in lower case; a
// capital letter here would make an entry match nothing.
constexpr std::array<std::string_view, 12> kDeadlyPrefixes = {
    "-javaagent",   "-agentlib",       "-agentpath",       "-xbootclasspath", "-xx:onerror",
    "-xx:onoutofmemoryerror", "-xx:errorfile", "-xx:heapdumppath", "-xx:logfile", "--patch-module",
    "-djava.security.manager", "-djdk.io.permissionsuseca",
};

constexpr std::array<std::string_view, 4> kDangerousProperties = {
    "-dcom.sun.jndi.ldap.object.trustur",
    "-dcom.sun.jndi.rmi.object.trustur",
    "-dlog4j.formatmsglookup",
    "-dlog4j2.formatmsglookup",
};

// Searched for anywhere in an -XX option, not just at its start. "-XX:+ErrorFileToStdout" misses
// the prefix "-xx:errorfile" because of the plus sign, but contains "errorfile", so it is not
// accepted as an ordinary -XX option and ends at the final rejection.
constexpr std::array<std::string_view, 3> kXxFallThrough = {"onerror", "onoutof", "errorfile"};

constexpr std::array<std::string_view, 8> kModuleForms = {
    "-p", "--module-path", "--upgrade-module-path", "--limit-modules",
    "--add-modules", "--add-reads", "--class-path", "-cp",
};

constexpr std::array<std::string_view, 6> kSensitivePackages = {
    "java.base/java.lang",    "java.base/java.lang.reflect", "java.base/java.lang.invoke",
    "java.base/sun.security", "java.base/jdk.internal",      "jdk.internal.misc",
};

// Modules that may receive access to a sensitive package. The whole target must equal an entry,
// with case ignored; a longer name that merely begins with one does not count.
constexpr std::array<std::string_view, 11> kAllowedTargets = {
    "cpw.mods.securejarhandler",         "cpw.mods.bootstraplauncher",
    "cpw.mods.modlauncher",              "cpw.mods.securemodules",
    "net.minecraftforge.coremod",        "net.minecraftforge.fmlloader",
    "net.minecraftforge.eventbus",       "net.neoforged.fancymodloader.core",
    "net.neoforged.fancymodloader.loader", "org.spongepowered.mixin",
    "java.naming",
};

// Flags whose value may be the next element of the list. --patch-module is here although it is
// banned, so that its value is dropped together with it and not judged as an argument of its own.
constexpr std::array<std::string_view, 11> kValueFlags = {
    "-p",           "-cp",           "--add-opens",     "--add-reads",     "--class-path",         "--add-exports",
    "--add-modules", "--module-path", "--patch-module", "--limit-modules", "--upgrade-module-path",
};

constexpr std::string_view kExportFlag = "--add-exports";
constexpr std::string_view kExportValue = "java.base/sun.security.util=cpw.mods.securejarhandler";
constexpr std::string_view kExportJoined = "--add-exports=java.base/sun.security.util=cpw.mods.securejarhandler";

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

bool equals_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

template <std::size_t N>
bool starts_with_any(std::string_view l, const std::array<std::string_view, N>& prefixes) {
  for (auto p : prefixes)
    if (l.starts_with(p)) return true;
  return false;
}

template <std::size_t N>
bool contains_any(std::string_view l, const std::array<std::string_view, N>& parts) {
  for (auto p : parts)
    if (l.find(p) != std::string_view::npos) return true;
  return false;
}

// Accepts the bare flag or the flag followed by '='. "-p" and "-p=libs" match, while "-print" does
// not, because the character after the form is 'r'.
bool is_module_form(std::string_view l) {
  for (auto form : kModuleForms) {
    if (l == form) return true;
    if (l.size() > form.size() && l.starts_with(form) && l[form.size()] == '=') return true;
  }
  return false;
}

bool is_value_flag(std::string_view arg) {
  for (auto f : kValueFlags)
    if (arg == f) return true;
  return false;
}

}  // namespace

void log_launch_warning(std::string_view message, std::string_view arg) {
  std::string line = "ozo-launcher: ";
  line += message;
  line += ": ";
  line += arg;
  line += '\n';
  // One write, so lines of concurrent writers never interleave.
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

bool contains_ignore_ascii_case(std::span<const std::string_view> list, std::string_view text) {
  for (auto entry : list)
    if (equals_ignore_ascii_case(entry, text)) return true;
  return false;
}

// Expects a flag already joined with its value. Empty arguments, those starting with '/' and
// refused plain values return false without a message, so for them the caller's line is the only
// one.
bool check_jvm_arg(std::string_view arg) {
  if (arg.empty() || arg.front() == '/') return false;
  if (arg.front() != '-') {
    // A plain value: no parent-folder or drive-rooted paths.
    return !(arg.starts_with("..") || arg.find(":\\") != std::string_view::npos ||
             arg.find(":/") != std::string_view::npos);
  }
  const std::string l = ascii_lower(arg);

  // The bans must come before the accepting rules: "-Djava.security.manager" would otherwise pass
  // as an ordinary -D property, and "-XX:HeapDumpPath" as an ordinary -XX option.
  if (starts_with_any(l, kDeadlyPrefixes)) {
    log_launch_warning("REJECTED jvm arg (deadly)", arg);
    return false;
  }
  if (l.starts_with("-xms") || l.starts_with("-xmx") || l.starts_with("-xss")) return true;
  if (l.starts_with("-da") || l.starts_with("-ea")) return true;
  if (l.starts_with("-xx:") && !contains_any(l, kXxFallThrough)) return true;
  if (l.starts_with("-d")) {
    if (starts_with_any(l, kDangerousProperties)) {
      log_launch_warning("REJECTED -D prop (dangerous)", arg);
      return false;
    }
    return true;
  }
  if (is_module_form(l)) return true;
  if (l.starts_with("--add-opens") || l.starts_with("--add-exports")) {
    // Opening a package outside the sensitive list is accepted for any target, so
    // "--add-opens=java.base/java.util=ALL-UNNAMED" passes here.
    if (!contains_any(l, kSensitivePackages)) return true;
    // The last '=' is used because the joined form has two.
    // "--add-exports=java.base/sun.security.util=cpw.mods.securejarhandler" gives the target
    // "cpw.mods.securejarhandler", which is on the list, while a target of ALL-UNNAMED is refused
    // for the same package.
    auto eq = arg.rfind('=');
    std::string_view target = eq == std::string_view::npos ? arg : arg.substr(eq + 1);
    if (target.empty() || equals_ignore_ascii_case(target, "all-unnamed") ||
        target.find('.') == std::string_view::npos) {
      log_launch_warning("REJECTED add-opens (sensitive\u2192ALL-UNNAMED)", arg);
      return false;
    }
    if (contains_ignore_ascii_case(kAllowedTargets, target)) return true;
    log_launch_warning("REJECTED add-opens (target not whitelisted)", arg);
    return false;
  }
  if (l.starts_with("-xfuture") || l.starts_with("-xnoclassgc")) return true;
  log_launch_warning("REJECTED jvm arg (not whitelisted)", arg);
  return false;
}

std::vector<std::string> filter_jvm_args(std::vector<std::string> args) {
  std::vector<std::string> kept;
  kept.reserve(args.size());
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string& a = args[i];
    // An argument containing '=' is complete and never takes the next element. This covers
    // "-Dname=value" as well as a joined "--add-opens=...".
    if (a.find('=') != std::string::npos) {
      if (check_jvm_arg(a))
        kept.push_back(std::move(a));
      else
        log_launch_warning("REJECTED jvm arg (combined)", a);
    } else if (is_value_flag(a)) {
      // A value flag at the end of the list has nothing to be judged with, so it is dropped.
      if (i + 1 == args.size()) {
        log_launch_warning("REJECTED jvm arg (dangling flag)", a);
        break;
      }
      // Advancing the index here consumes the value whether the pair is kept or rejected. "-cp",
      // "a.jar" is checked as "-cp=a.jar" but kept as two elements.
      std::string& value = args[++i];
      std::string joined = a + "=" + value;
      if (check_jvm_arg(joined)) {
        kept.push_back(std::move(a));
        kept.push_back(std::move(value));
      } else {
        log_launch_warning("REJECTED jvm arg (pair)", joined);
      }
    } else if (check_jvm_arg(a)) {
      kept.push_back(std::move(a));
    } else {
      log_launch_warning("REJECTED jvm arg", a);
    }
  }
  return kept;
}

void ensure_securejarhandler_export(std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (equals_ignore_ascii_case(args[i], kExportJoined)) return;
    // The bound is tested before the next element is read, so a lone flag at the end counts as no
    // match and the joined form is still appended.
    if (equals_ignore_ascii_case(args[i], kExportFlag) && i + 1 < args.size() &&
        equals_ignore_ascii_case(args[i + 1], kExportValue))
      return;
  }
  args.emplace_back(kExportJoined);
}

}  // namespace ozo
