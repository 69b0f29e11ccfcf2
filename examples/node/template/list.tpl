; Answer to %LIST: every fileecho of this node the link may see, with a mark
; of the link's state in @status@ and the fileecho's @areadesc@.
@head Fileechos of this node, @date@. The mark before a name is your state:
@head "&" linked, "+" receive only, "*" send only, "-" paused or no access,
@head blank: not linked.
@head
@item @assign@ @a@ @area@
@item @rpad@ @a@ 30
@item  @status@ @a@ @areadesc@
@foot
@foot Send +NAME to link a fileecho and -NAME to unlink it.
