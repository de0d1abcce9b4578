# Lists the working directory with vzdir: database files only, then all,
# then only the files that match a pattern; and its help screen.
echo "a plain text file" > notes.txt
echo "another one" > README.TXT
vzdir || true
vzdir -a || true
vzdir '*.txt' -a || true
vzdir -? || test $? -eq 1
