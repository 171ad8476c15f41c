#!/bin/sh
# Doxygen input filter: the public headers document each declaration in the plain
# comment before it (or after it on the same line), as C readers expect; this turns
# those comments into Doxygen's, without changing the headers.
#   /* text       before a declaration   ->  /** text
#   decl; /* text after one, same line   ->  decl; /**< text
# The file's first comment (what the header is for) becomes its \file text.
name=$(basename "$1")
exec sed -e "1s|^/\\* |/** \\\\file $name |" \
         -e 's|^\([[:space:]]*\)/\* |\1/** |' \
         -e 's|\([;,]\)\([[:space:]]*\)/\* |\1\2/**< |' \
         -e 's|\(^#define[[:space:]][^/]*\)/\* |\1/**< |' "$1"
