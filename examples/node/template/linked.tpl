; Answer to %LINKED: the fileechos the link is on. The robot passes every
; fileecho the link may see; @status@ is blank for those it is not on.
@head Fileechos you are linked to, @date@ ("-" paused or no access):
@head
@item @if@ @status@ <> ""
@item @assign@ @a@ @area@
@item @rpad@ @a@ 30
@item  @status@ @a@ @areadesc@
@item @end@
@foot
@foot Send -NAME to unlink a fileecho.
