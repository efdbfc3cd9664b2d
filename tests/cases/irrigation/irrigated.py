"""The irrigated cells of the case's subbasins, shared by its checks."""
import casecheck as cc


def cells():
    """Per subbasin code its cells ("all") and those irrigated from groundwater (1) and rivers (2)."""
    _, zones = cc.read_grid("input/zones.asc")
    _, codes = cc.read_grid("input/irrigation.asc")
    counts = {}
    for zone_row, code_row in zip(zones, codes):
        for zone, code in zip(zone_row, code_row):
            if zone < 0:
                continue
            c = counts.setdefault(str(int(zone)), {"all": 0, 1: 0, 2: 0})
            c["all"] += 1
            if code in (1, 2):
                c[int(code)] += 1
    return counts
