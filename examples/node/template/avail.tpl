; Answer to %AVAIL: the fileechos that the uplinks offer and that this node
; can order for the link, grouped by uplink. One item per offered fileecho:
; @area@, @from@ (the uplink), @security@ (the uplink's level), @areadesc@
; (from the uplink's list, cut to fit the line) and @status@.
@head Fileechos that can be ordered from the uplinks of this node, @date@.
@head Send +NAME to the robot to link one of them.
@head @assign@ @lastuplink@ @nothing@
@head @assign@ @count@ 0
@item @if@ @from@ <> @lastuplink@
@item
@item  Uplink @from@
@item  ------------------------------ ---------------------------------------------
@item @end@
@item @assign@ @lastuplink@ @from@
@item @add@ @count@ + 1
@item @assign@ @d@ @areadesc@
@item @copy@ @d@ 1 45
@item @assign@ @n@ @area@
@item @length@ @n@
@item @if@ @n@ > 30
@item  @area@
@item @if@ @d@ <> ""
@item                                 @d@
@item @end@
@item @end@
@item @if@ @n@ <= 30
@item @if@ @d@ = ""
@item  @area@
@item @end@
@item @if@ @d@ <> ""
@item @assign@ @a@ @area@
@item @rpad@ @a@ 30
@item  @a@ @d@
@item @end@
@item @end@
@foot
@foot  @count@ fileecho(s) available.
