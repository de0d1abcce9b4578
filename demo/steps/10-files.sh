# Lists the working directory with vzdir, database files only and then all.
echo "a plain text file" > notes.txt
vzdir || true
vzdir -a || true
