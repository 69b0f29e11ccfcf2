; Announcement of new files, posted by the ANNOUNCE phase into the message
; area of each ANNOUNCE line. The directives set the message header; their
; values are taken as they stand (no variables).
;
; One item per file: @area@, @areadesc@, @file@, @size@, @from@, @origin@,
; @filedesc@ (when it fits the margin) and @longdesc1@, @longdesc2@ ... (the
; description wrapped at the margin, absent when there is none). Files are
; grouped under their fileecho when ANNOUNCE_SORT starts with AREA.
@fromname Tessera
@toname All
@subject New files
@head ==============================================================================
@head  New files received @dow@, @date@ at @hour@:@min@
@head ==============================================================================
@head @assign@ @lastarea@ @nothing@
@head @assign@ @count@ 0
@head @assign@ @total@ 0
@item @if@ @area@ <> @lastarea@
@item
@item  Area: @area@ - @areadesc@
@item  ----------------------------------------------------------------------------
@item @end@
@item @assign@ @lastarea@ @area@
@item @add@ @count@ + 1
@item @add@ @total@ + @size@
@item @assign@ @f@ @file@
@item @assign@ @n@ @file@
@item @length@ @n@
@item @if@ @n@ > 12
@item  @file@
@item @assign@ @f@ @nothing@
@item @end@
@item @rpad@ @f@ 12
@item @assign@ @s@ @size@
@item @if@ @s@ <> ""
@item @convsize@ @s@ 7
@item @end@
@item @lpad@ @s@ 7
@item @if@ @longdesc1@ = NIL
@item  @f@ @s@  @filedesc@
@item @end@
@item @if@ @longdesc1@ <> NIL
@item  @f@ @s@  @longdesc1@
@item @end@
@item @if@ @longdesc2@ <> NIL
@item                        @longdesc2@
@item @end@
@item @if@ @longdesc3@ <> NIL
@item                        @longdesc3@
@item @end@
@item @if@ @longdesc4@ <> NIL
@item                        @longdesc4@
@item @end@
@item @if@ @longdesc5@ <> NIL
@item                        @longdesc5@
@item @end@
@item @if@ @longdesc6@ <> NIL
@item                        @longdesc6@
@item @end@
@item @if@ @longdesc7@ <> NIL
@item                        @longdesc7@
@item @end@
@item @if@ @longdesc8@ <> NIL
@item                        @longdesc8@
@item @end@
@item @if@ @longdesc9@ <> NIL
@item                        @longdesc9@
@item @end@
@item @if@ @longdesc10@ <> NIL
@item                        @longdesc10@
@item @end@
@foot
@foot ==============================================================================
@foot @numformat@ @total@
@foot  @count@ file(s), @total@ bytes.
