#pragma once
// One sentence for the user on what a load kept but could not use, or left out, with its kind: the window shows
// notices of one kind as one line with the others folded under it, so five thousand stored names with the same
// fault take one line, not a screenful of near-copies.
#include <string>
#include <utility>

struct LoadNotice {
    // A notice of its own kind. Implicit, so a plain sentence is a notice.
    LoadNotice(std::string sentence) : text(std::move(sentence)), kind(text) {}
    LoadNotice(std::string sentence, std::string ofKind) : text(std::move(sentence)), kind(std::move(ofKind)) {}

    // A notice about one named thing (a signal, a file): notices whose sentences differ only in that name are one
    // kind. The name is taken out where it first stands as a word of its own (else where it first appears), so
    // two of one kind are equal but for that name.
    static LoadNotice about(const std::string& name, std::string sentence)
    {
        std::string kind = sentence;
        if (const size_t at = wordAt(kind, name); at != std::string::npos)
            kind.replace(at, name.size(), "\x1f");
        return LoadNotice(std::move(sentence), std::move(kind));
    }

    bool operator==(const LoadNotice&) const = default;

    std::string text;
    std::string kind;

private:
    static size_t wordAt(const std::string& text, const std::string& word)
    {
        if (word.empty())
            return std::string::npos;
        for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1))
            if ((at == 0 || text[at - 1] == ' ') && (at + word.size() == text.size() || text[at + word.size()] == ' '))
                return at;
        return text.find(word);
    }
};
