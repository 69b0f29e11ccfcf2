; Answer to a file search request (DLL_FERRET lines name this template).
; One item per file found: @area@, @areadesc@, @file@, @size@ (empty when
; the file is not in its directory), @akatouse@ (the rule's address) and the
; FILES.BBS description wrapped into @longdesc1@, @longdesc2@ ...
@head Hello!
@head
@head These files match your request:
@head @assign@ @lastarea@ @nothing@
@head @assign@ @count@ 0
@item @if@ @area@ <> @lastarea@
@item
@item  Area: @area@ - @areadesc@
@item  ----------------------------------------------------------------------------
@item @end@
@item @assign@ @lastarea@ @area@
@item @add@ @count@ + 1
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
@item  @f@ @s@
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
@foot
@foot  @count@ file(s) found at @akatouse@.
