#!/bin/sh
# Doxygen input filter: the public headers document each declaration in the plain
# comment before it (or after it on the same line), as C readers expect; this turns
# those comments into Doxygen's, without changing the headers.
#   /* text       before a declaration   ->  /** text
#   decl; /* text after one, same line   ->  decl; /**< text
# The file's first comment (what the header is for) becomes its \file text.
# A member line that declares several names with one trailing comment
# ("double n, k, pcor; /* text */") is given to Doxygen as one declaration per name,
# each with the text, on the same line (so line numbers stay those of the header).
# A section comment ("/* ---- Title -----") followed by a blank line or another
# comment describes its section, not the next declaration: it becomes a paragraph
# "Title" of the file's description.  One followed by a declaration stays that
# declaration's comment, its title made a sentence ("Title.").
name=$(basename "$1")
sed -e "1s|^/\\* |/** \\\\file $name |" \
    -e 's|^\([[:space:]]*\)/\* |\1/** |' \
    -e 's|\([;,]\)\([[:space:]]*\)/\* |\1\2/**< |' \
    -e 's|\(^#define[[:space:]][^/]*\)/\* |\1/**< |' "$1" |
awk -v name="$name" '
function flush_section(next_line,    title, first, i, as_file) {
    first = sec[1]
    title = first
    sub(/^\/\*\* -+ */, "", title)
    closed = (title ~ /\*\/[ \t]*$/)
    sub(/[ \t]*\*\/[ \t]*$/, "", title)
    sub(/[ \t]*-+[ \t]*$/, "", title)
    as_file = (next_line ~ /^[ \t]*$/ || next_line ~ /^[ \t]*\/\*/)
    if (as_file)
        sec[1] = "/** \\file " name " @par " title (closed ? " */" : "")
    else
        sec[1] = "/** " title (title ~ /[.:;!?]$/ ? "" : ".") (closed ? " */" : "")
    for (i = 1; i <= nsec; i++)
        print sec[i]
    nsec = 0
}
nsec > 0 && !inside { flush_section($0) }
/^\/\*\* -+ / && nsec == 0 {
    nsec = 1; sec[1] = $0
    inside = ($0 !~ /\*\//)
    next
}
nsec > 0 && inside {
    sec[++nsec] = $0
    if ($0 ~ /\*\//) inside = 0
    next
}
/^[ \t]*[A-Za-z_][A-Za-z0-9_ \t]*[ \t*][A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])*[ \t]*(,[ \t]*\**[A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])*[ \t]*)+;[ \t]*\/\*\*< / &&
    substr($0, 1, index($0, ";")) !~ /[(){}=]/ && !/^[ \t]*(return|typedef|#)/ {
    semi = index($0, ";")
    decl = substr($0, 1, semi - 1)
    note = substr($0, semi + 1)
    sub(/^[ \t]*/, "", note)
    match(decl, /^[ \t]*/)
    indent = substr(decl, 1, RLENGTH)
    decl = substr(decl, RLENGTH + 1)
    # the type is everything before the first declarator name
    comma = index(decl, ",")
    first = substr(decl, 1, comma - 1)
    match(first, /\**[A-Za-z_][A-Za-z0-9_]*(\[[^]]*\])*[ \t]*$/)
    type = substr(first, 1, RSTART - 1)
    n = split(substr(decl, RSTART), names, ",")
    out = indent
    for (i = 1; i <= n; i++) {
        d = names[i]
        gsub(/^[ \t]+|[ \t]+$/, "", d)
        out = out type d "; " note (i < n ? " " : "")
    }
    print out
    next
}
{ print }
END { if (nsec > 0) flush_section("") }'
