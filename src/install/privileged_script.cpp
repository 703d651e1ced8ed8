#include "install/privileged_script.hpp"

namespace qs::install {

std::string shell_quote(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string content_location_commands(const std::string& location,
                                      const std::filesystem::path& content_location_file) {
    const std::filesystem::path folder = content_location_file.parent_path();
    const std::string q_folder = shell_quote(folder.string());
    const std::string q_folder_slash = shell_quote(folder.string() + "/");
    const std::string q_temp = shell_quote(folder.parent_path().string() + "/.samplesPath.XXXXXX");
    const std::string q_name = shell_quote(content_location_file.filename().string());
    // The folder is open to every account, so the file is written in a
    // superuser-only folder beside it and renamed in: a rename replaces a
    // link planted at the name instead of writing through it.
    std::string s;
    s += "mkdir -pm 0777 " + q_folder + " || return 1; ";
    s += "t=$(mktemp -d " + q_temp + ") || return 1; ";
    s += "if printf '%s' " + shell_quote(location) + " > \"$t\"/" + q_name + " && chmod 664 \"$t\"/" + q_name +
         " && mv -f \"$t\"/" + q_name + " " + q_folder_slash + "; then rmdir \"$t\"; else rm -rf \"$t\"; return 1; fi; ";
    s += "mkdir -pm 0777 " + shell_quote(location + "/Factory Assets") + " || return 1; ";
    return s;
}

std::string privileged_command_line(const PrivilegedStep& step) {
    const std::string q_pkg_name = shell_quote(step.package.filename().string());
    const std::string q_doc_name = shell_quote(step.document.filename().string());
    const std::string q_log_name = shell_quote(step.log.filename().string());
    const std::string q_log_folder = shell_quote(step.log.parent_path().string() + "/");

    std::string s;
    // Folders made with -p above the content-location folder stay closed to
    // other accounts.
    s += "umask 022; ";
    s += "d=$(mktemp -d /tmp/qs-install.XXXXXX) || exit 1; ";
    // cp, then the digest of the copy: the copy cannot change any more.
    s += "qs_copy() { cp -- \"$1\" \"$2\" || return 1; s=$(openssl dgst -md5 < \"$2\") || return 1; "
         "case \"$s\" in *\"$3\") return 0;; esac; printf '%s (MD5 %s).\\n' \"$4\" \"${s##* }\" >&2; return 1; }; ";
    s += "qs_install() { ";
    if (step.content_location) s += content_location_commands(*step.content_location, step.content_location_file);
    s += "qs_copy " + shell_quote(step.package.string()) + " \"$d\"/" + q_pkg_name + " " +
         shell_quote(step.package_md5) + " " + shell_quote(kPackageChanged) + " || return 1; ";
    s += "qs_copy " + shell_quote(step.document.string()) + " \"$d\"/" + q_doc_name + " " +
         shell_quote(step.document_md5) + " " + shell_quote(kDocumentChanged) + " || return 1; ";
    // tee's status is the pipeline's; the installer's own is kept in a file
    // (no pipefail in every sh).
    s += "{ installer -pkg \"$d\"/" + q_pkg_name + " -target / -applyChoiceChangesXML \"$d\"/" + q_doc_name +
         " -verboseR -dumplog 2>&1; echo $? > \"$d/status\"; } | tee \"$d\"/" + q_log_name + "; ";
    s += "s=$(cat \"$d/status\" 2>/dev/null); [ \"$s\" = 0 ] && return 0; ";
    s += "printf '%s (exit status %s).\\n' " + shell_quote(kInstallerFailed) + " \"${s:-unknown}\" >&2; ";
    s += "tail -n 5 \"$d\"/" + q_log_name + " >&2; return 1; }; ";
    s += "qs_install; r=$?; ";
    // Handed back readable, renamed into the working folder.
    s += "if [ -f \"$d\"/" + q_log_name + " ]; then chmod 644 \"$d\"/" + q_log_name + "; mv -f \"$d\"/" +
         q_log_name + " " + q_log_folder + "; fi; ";
    s += "rm -rf \"$d\"; exit $r";
    return s;
}

std::string administrator_script(std::string_view command_line) {
    std::string escaped;
    for (char c : command_line) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else
            escaped += c;
    }
    return "do shell script \"" + escaped + "\" with administrator privileges";
}

}  // namespace qs::install
