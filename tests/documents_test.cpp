// The Markdown documents' relative links: each leads to a file or folder of
// the source tree and, with an anchor, to a heading of that document, named
// as GitHub names the anchors of headings. A section moved from one
// document to another otherwise breaks its links without a word.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "files.h"

namespace {

namespace fs = std::filesystem;

const fs::path source = PM420_SOURCE_DIR;

// The folders whose Markdown files are the project's documents (the build
// folders hold none of them).
const char* const folders[] = {".", "docs", "fuzz", "examples", "bench", "tests"};

// GitHub's anchor of a heading: lower case, a hyphen for each space, every
// other character but letters, digits, hyphens and underscores dropped. A
// non-ASCII letter, which GitHub keeps, is dropped too: an anchor that
// needs one fails here, so keep headings that are linked to ASCII.
std::string anchorof(const std::string& heading)
{
    std::string anchor;
    for (const char c : heading) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x80 && (std::isalnum(u) || c == '-' || c == '_'))
            anchor += static_cast<char>(std::tolower(u));
        else if (c == ' ')
            anchor += '-';
    }
    return anchor;
}

struct Document {
    std::set<std::string> anchors;
    std::vector<std::string> links;  // the targets of its links, as written
};

// The headings and links of a document, outside fenced blocks and code
// spans; a second heading of one anchor gets -1, a third -2, as on GitHub.
Document parse(const std::string& text)
{
    Document doc;
    std::map<std::string, int> seen;
    bool fenced = false, code = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.rfind("```", 0) == 0) {
            fenced = !fenced;
            code = false;
            continue;
        }
        if (fenced)
            continue;
        if (line.empty())
            code = false;  // a code span ends with its paragraph
        if (!code && line[0] == '#') {
            const size_t start = line.find_first_not_of('#');
            if (start != std::string::npos && line[start] == ' ') {
                const std::string anchor = anchorof(line.substr(start + 1));
                const int n = seen[anchor]++;
                doc.anchors.insert(n == 0 ? anchor : anchor + "-" + std::to_string(n));
                continue;
            }
        }
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '`')
                code = !code;
            else if (!code && line.compare(i, 2, "](") == 0) {
                const size_t close = line.find(')', i + 2);
                if (close == std::string::npos)
                    continue;
                std::string target = line.substr(i + 2, close - i - 2);
                target = target.substr(0, target.find(' '));  // a title after the target
                doc.links.push_back(target);
                i = close;
            }
        }
    }
    return doc;
}

TEST(Documents, EveryRelativeLinkLeadsToAFileAndHeading)
{
    std::map<fs::path, Document> documents;
    for (const char* folder : folders)
        for (const auto& entry : fs::directory_iterator(source / folder))
            if (entry.is_regular_file() && entry.path().extension() == ".md")
                documents[fs::weakly_canonical(entry.path())] = parse(readfile(entry.path().string()));
    ASSERT_TRUE(documents.count(fs::weakly_canonical(source / "README.md")));

    size_t relative = 0;
    for (const auto& [path, doc] : documents)
        for (const std::string& link : doc.links) {
            if (link.find("://") != std::string::npos || link.rfind("mailto:", 0) == 0)
                continue;
            ++relative;
            SCOPED_TRACE(fs::relative(path, source).string() + ": " + link);
            const size_t hash = link.find('#');
            const std::string file = link.substr(0, hash);
            const fs::path target = file.empty() ? path : fs::weakly_canonical(path.parent_path() / file);
            if (!fs::exists(target)) {
                ADD_FAILURE() << "no such file";
                continue;
            }
            if (hash == std::string::npos)
                continue;
            const auto linked = documents.find(target);
            if (linked == documents.end()) {
                ADD_FAILURE() << "an anchor into a file that is not a document";
                continue;
            }
            EXPECT_TRUE(linked->second.anchors.count(link.substr(hash + 1))) << "no such heading";
        }
    // The front page alone links every document.
    EXPECT_GE(relative, documents.size());
}

}  // namespace
