; Answer to %UNLINKED: the fileechos the link may see and is not on
; (@status@ blank).
@head Fileechos you can link, @date@:
@head
@item @if@ @status@ = ""
@item @assign@ @a@ @area@
@item @rpad@ @a@ 30
@item  @a@ @areadesc@
@item @end@
@foot
@foot Send +NAME to link a fileecho.
