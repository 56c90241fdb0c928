/*
 * Edits '/' separated paths purely as text, without asking any file system whether they exist. The
 * functions work on std::string copies or views and store the finished result in an OrvoString
 * through a small helper. Joining, splitting into folder and name, and prefix replacement share
 * one cleaning step, while the filename functions take their input as it is.
 */
#include "path.h"

#include <core/check.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr const char* kWhitespace = " \n\r\t";

// The result is a view into s, so the text behind s must outlive it. A string made up only of
// chars gives an empty view.
std::string_view trim_view(std::string_view s, std::string_view chars) {
    size_t start = s.find_first_not_of(chars);
    if(start == std::string_view::npos) return {};
    size_t end = s.find_last_not_of(chars);
    return s.substr(start, end - start + 1);
}

std::string cleaned(std::string_view path) {
    // Whitespace goes first so that a slash before it becomes the last character: "/ext/ " turns
    // into "/ext".
    std::string s(trim_view(path, kWhitespace));
    while(s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

void set(OrvoString* out, const std::string& value) {
    orvo_string_set_strn(out, value.c_str(), value.size());
}

} // namespace

void path_cleanup(OrvoString* path) {
    orvo_check(path);
    std::string s = cleaned(orvo_string_get_cstr(path));
    set(path, s);
}

void path_append(OrvoString* path, const char* suffix) {
    orvo_check(path);
    orvo_check(suffix);
    path_cleanup(path);
    std::string_view sfx = trim_view(suffix, kWhitespace);
    sfx = trim_view(sfx, "/");
    std::string s = orvo_string_get_cstr(path);
    // The root already ends in the separator, so adding another would give "//a". An empty path
    // takes the suffix alone and stays relative.
    if(s == "/") {
        s += sfx;
    } else if(s.empty()) {
        s = sfx;
    } else {
        s += '/';
        s += sfx;
    }
    set(path, s);
}

void path_concat(const char* path, const char* suffix, OrvoString* out_path) {
    orvo_check(path);
    orvo_check(suffix);
    orvo_check(out_path);
    // out_path is overwritten before suffix is read, so suffix must not point into the text of
    // out_path.
    orvo_string_set_str(out_path, path);
    path_append(out_path, suffix);
}

void path_extract_dirname(const char* path, OrvoString* dirname) {
    orvo_check(path);
    orvo_check(dirname);
    std::string s = cleaned(path);
    size_t slash = s.rfind('/');
    // The slash itself is cut too: "/ext/a.txt" gives "/ext", and "/a" gives an empty string.
    if(slash != std::string::npos) s.resize(slash);
    set(dirname, s);
}

void path_extract_basename(const char* path, OrvoString* basename) {
    orvo_check(path);
    orvo_check(basename);
    std::string s = cleaned(path);
    size_t slash = s.rfind('/');
    if(slash != std::string::npos) s = s.substr(slash + 1);
    set(basename, s);
}

void path_extract_filename(OrvoString* path, OrvoString* name, bool trim_ext) {
    orvo_check(path);
    orvo_check(name);
    // Not cleaned first, unlike in path_extract_basename: "/ext/dir/" gives an empty name here and
    // "dir" there.
    std::string s = orvo_string_get_cstr(path);
    size_t slash = s.rfind('/');
    if(slash != std::string::npos) s = s.substr(slash + 1);
    if(trim_ext) {
        size_t dot = s.rfind('.');
        // Only the last extension goes: "a.tar.gz" becomes "a.tar", while ".config" is kept whole.
        if(dot != std::string::npos && dot != 0) s.resize(dot);
    }
    set(name, s);
}

void path_extract_filename_no_ext(const char* path, OrvoString* filename) {
    orvo_check(path);
    orvo_check(filename);
    std::string s = path;
    size_t slash = s.rfind('/');
    if(slash != std::string::npos) s = s.substr(slash + 1);
    size_t dot = s.rfind('.');
    // A leading dot gets no exception here, so ".config" gives an empty string.
    if(dot != std::string::npos) s.resize(dot);
    set(filename, s);
}

void path_normalize(const char* path, OrvoString* out_path, bool allow_escape_root) {
    orvo_check(path);
    orvo_check(out_path);
    std::string_view p = path;
    bool absolute = !p.empty() && p.front() == '/';
    if(absolute) p.remove_prefix(1);

    std::vector<std::string_view> kept;
    // Counts the ".." segments that had no kept segment to cancel. For "a/../../b" the first ".."
    // removes "a" and the second is counted, giving "../b", or "b" when allow_escape_root is
    // false. For an absolute path the count is dropped, so "/../a" gives "/a".
    size_t levels_up = 0;
    while(!p.empty()) {
        size_t slash = p.find('/');
        std::string_view frag = p.substr(0, slash);
        p = slash == std::string_view::npos ? std::string_view{} : p.substr(slash + 1);
        if(frag.empty() || frag == ".") continue;
        if(frag == "..") {
            if(!kept.empty()) {
                kept.pop_back();
            } else {
                levels_up++;
            }
            continue;
        }
        kept.push_back(frag);
    }

    std::string result;
    if(absolute) {
        result = "/";
    } else if(allow_escape_root) {
        for(size_t i = 0; i < levels_up; i++) {
            if(!result.empty()) result += '/';
            result += "..";
        }
    }
    for(std::string_view frag : kept) {
        if(!result.empty() && result.back() != '/') result += '/';
        result += frag;
    }
    if(absolute) {
        set(out_path, result);
    } else {
        orvo_string_cat_str(out_path, result.c_str());
    }
}

bool path_replace_prefix(const char* path, const char* old_prefix, const char* new_prefix, OrvoString* out_path) {
    orvo_check(path);
    orvo_check(old_prefix);
    orvo_check(new_prefix);
    orvo_check(out_path);

    // Without its trailing slash a prefix leaves the separator at the front of the remainder,
    // where the boundary test below expects it.
    auto strip = [](std::string_view s) {
        while(s.size() > 1 && s.back() == '/') s.remove_suffix(1);
        return s;
    };
    std::string_view p = path;
    std::string_view old_p = strip(old_prefix);
    std::string_view new_p = strip(new_prefix);

    if(p.substr(0, old_p.size()) != old_p) return false;

    std::string result;
    if(old_p == "/") {
        // p still has its leading slash, which serves as the separator: "/a" with the new prefix
        // "/int" gives "/int/a".
        result = std::string(new_p) + std::string(p);
    } else if(old_p.empty()) {
        // An empty old prefix matches relative paths only.
        if(!p.empty() && p.front() == '/') return false;
        result = std::string(new_p) + "/" + std::string(p);
    } else {
        std::string_view rest = p.substr(old_p.size());
        if(rest.empty()) {
            set(out_path, std::string(new_p));
            return true;
        }
        // The match has to end at a segment boundary: "/ext" is a prefix of "/ext/a" but not of
        // "/external", where the rest is "ernal".
        if(rest.front() != '/') return false;
        result = std::string(new_p) + std::string(rest);
    }
    set(out_path, result);
    path_cleanup(out_path);
    return true;
}
