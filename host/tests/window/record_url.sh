#!/bin/sh
# Stands in for the user's web browser: records the address it was asked to open.
echo "$1" >> "$HOME/opened.txt"
