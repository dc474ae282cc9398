"""The conversation types the server allows (`ctype`), in the order the interface shows them.
The client's interface has the same list; a test keeps the two equal."""

CONV_TYPES = [
    "intake", "evaluatie", "begeleiding", "oudergesprek", "netwerk", "huisbezoek", "zorgplan",
    "zorgleefplan", "mdo", "casuistiek", "afsluiting", "rapportage", "soap", "dar", "sbar",
    "kortcontact", "vrij",
]
