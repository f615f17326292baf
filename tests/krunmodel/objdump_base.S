# An empty text section whose attributes name the architecture and the privileged
# architecture the toolchain's firmware declares; the disassembler test replaces its
# contents with the words it compares.
	.attribute priv_spec, 1
	.attribute priv_spec_minor, 11
	.text
	.globl	_start
_start:
