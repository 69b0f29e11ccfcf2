; Answer of the areafix robot to a link's request.
;
; Only lines that begin with @head, @item or @foot count; every other line
; is a comment. The header is expanded once, the item lines once for each
; fileecho of the request (variables @area@, @status@, @akatouse@), then the
; footer once. Commands such as @assign@ and @rpad@ produce no output.
@head Hello!
@head
@head Your areafix request was processed on @date@ at @hour@:@min@.
@head
@head  Fileecho                             Result
@head  ------------------------------------ -------------------------------------
@item @assign@ @col@ @area@
@item @rpad@ @col@ 36
@item  @col@ @status@
@foot  ------------------------------------ -------------------------------------
@foot
@foot Commands: +NAME links a fileecho, -NAME unlinks it, %AVAIL lists what the
@foot uplinks offer, %LIST lists the fileechos of this node, %PAUSE and %RESUME
@foot stop and restart all your fileechos. One command per line.
@foot
@foot Areafix robot of @akatouse@
