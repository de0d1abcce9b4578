# Joins the message fragments into one file (script mode).
file(WRITE ${OUT} "")
foreach(p ${PARTS})
  file(READ ${p} c)
  file(APPEND ${OUT} "${c}")
endforeach()
