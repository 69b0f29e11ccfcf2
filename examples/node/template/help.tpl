; Answer to %HELP: how to talk to the robot. Only the header is used; the
; robot adds one row per fileecho of the node, which this template ignores.
@head Hello!
@head
@head This is the areafix robot for the fileechos of @akatouse@.
@head Write netmail to "Tessera" (or "Allfix") at this address with your
@head areafix password as the first word of the subject, one command per line:
@head
@head   +NAME  or  NAME    link the fileecho NAME (receive only)
@head   -NAME              unlink it
@head   %ALL [groups]      link every fileecho of your groups (or of the given ones)
@head   -%ALL [groups]     unlink them
@head   %PAUSE             stop sending you files, keeping your fileechos
@head   %RESUME            start again
@head   %LIST              every fileecho you may see, with your state
@head   %LINKED            the fileechos you are linked to
@head   %UNLINKED          the fileechos you could link
@head   %AVAIL             what the uplinks offer; +NAME orders one for you
@head   %HELP              this text
@head
@head A line beginning with --- ends the request.
@head @exit@
