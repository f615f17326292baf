# Parses a call log and prints its root name, then one line per call
# element: call number, element name and the names of its children.
import sys
import xml.etree.ElementTree as ET

root = ET.parse(sys.argv[1]).getroot()
print(root.tag)
for call in root:
    print(call.get("call_num"), call.tag, " ".join(child.tag for child in call))
