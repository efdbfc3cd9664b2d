#!/usr/bin/env python3
"""Checks the routing descriptions convert.py writes from subbasins.txt, and its refusals."""

import os
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import convert  # noqa: E402

HEADER = "code cells area_km2 drains_to channel_length_m channel_slope_m_per_m\n"
# 5 -> 2 -> 1 and 3, 4 -> 1, as the Sitter data set's subbasins.txt
SITTER = """1 210 13.1250 0 3224.9 0.0125
2 183 11.4375 1 4328.4 0.0249
3 351 21.9375 1 11364.0 0.1331
4 210 13.1250 1 5389.1 0.1403
5 240 15.0000 2 5682.0 0.2230
"""
CONTROL = "[routing_model]\n1 control flag\n0 fit offset\n{}end of the routing descriptions\n\n[next]\n"


class RoutingDescriptionsTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def descriptions(self, rows):
        with open(os.path.join(self.dir.name, "subbasins.txt"), "w") as f:
            f.write(HEADER + rows)
        return convert.routing_descriptions(self.dir.name)

    def test_upstream_first_with_the_receiving_channel_and_the_area_above(self):
        self.assertEqual(self.descriptions(SITTER), [
            "TG 5 (AE= 15.0, AF= 1)",
            "TG 3 (AE= 21.9375, AF= 1)",
            "TG 4 (AE= 13.125, AF= 1)",
            "TG 2 (AE= 26.4375, AF= 1)",
            "OL 5 (kh= 0.041667, kv= 0.208333, Bh= 8, Bv= 60, Th= 1.5, Mh= 30, Mv= 15, I= 0.0249, L= 4328.4, AE= 15.0)",
            "TG 1 (AE= 74.625, AF= 1)",
            "OL 2 (kh= 0.041667, kv= 0.208333, Bh= 10, Bv= 60, Th= 1.5, Mh= 30, Mv= 15, I= 0.0125, L= 3224.9, AE= 26.4375)",
            "OL 3 (kh= 0.041667, kv= 0.208333, Bh= 10, Bv= 60, Th= 1.5, Mh= 30, Mv= 15, I= 0.0125, L= 3224.9, AE= 21.9375)",
            "OL 4 (kh= 0.041667, kv= 0.208333, Bh= 8, Bv= 60, Th= 1.5, Mh= 30, Mv= 15, I= 0.0125, L= 3224.9, AE= 13.125)",
        ])

    def test_a_chain_lists_every_subbasin_after_those_above_it(self):
        chain = "".join(f"{c} 1 1 {c - 1} 100 0.01\n" for c in range(1, 6))
        heads = [l.split()[1] for l in self.descriptions(chain) if l.startswith("TG")]
        self.assertEqual(heads, ["5", "4", "3", "2", "1"])

    def test_faults_name_the_file_and_line(self):
        cases = [
            ("a circle", SITTER.replace("2 183 11.4375 1", "2 183 11.4375 5"), ":3: subbasin 2 drains in a circle"),
            ("an unknown target", SITTER.replace("4 210 13.1250 1", "4 210 13.1250 7"), ":5: subbasin 4 drains to 7"),
            ("two outlets", SITTER.replace("3 351 21.9375 1", "3 351 21.9375 0"), "2 subbasins drain to 0"),
            ("a missing row", SITTER.replace("3 351 21.9375 1 11364.0 0.1331\n", ""), "no row for subbasin 3"),
            ("a code twice", SITTER.replace("5 240", "4 240"), ":6: subbasin 4 appears twice"),
            ("no number", SITTER.replace("5682.0", "x"), ":6: not a number: 'x'"),
            ("a length of 0", SITTER.replace("5682.0", "0"), ":6: channel_length_m 0 is not above 0"),
            ("a short row", SITTER.replace(" 0.2230", ""), ":6: 5 values where the header names 6"),
        ]
        for name, rows, message in cases:
            with self.subTest(name):
                with self.assertRaises(convert.ConversionError) as raised:
                    self.descriptions(rows)
                self.assertIn(message, str(raised.exception))

    def test_the_control_file_keeps_everything_but_its_descriptions(self):
        path = os.path.join(self.dir.name, "model.ctl")
        with open(path, "w") as f:
            f.write(CONTROL.format("TG 9 (AE= 1, AF= 1)\nOL 8 (old)\n"))
        self.assertEqual(convert.control_with_descriptions(path, ["TG 1 (AE= 2.0, AF= 1)"]),
                         CONTROL.format("TG 1 (AE= 2.0, AF= 1)\n"))
        with open(path, "w") as f:
            f.write("[routing_model]\n1 control flag\n")
        with self.assertRaises(convert.ConversionError) as raised:
            convert.control_with_descriptions(path, [])
        self.assertIn("holds no descriptions", str(raised.exception))


class RiverGridsTest(unittest.TestCase):
    """River cells from the flow accumulation of 250 m cells: 16 cells drain 1 km2."""

    def test_width_and_depth_by_hand(self):
        with tempfile.TemporaryDirectory() as source:
            rows = ["-9999 15 16", "64 1194 -9999"]
            header = "ncols 3\nnrows 2\nxllcorner 0\nyllcorner 0\ncellsize 250\nNODATA_value -9999\n"
            with open(os.path.join(source, "flowacc.asc"), "w") as f:
                f.write(header + "\n".join(rows) + "\n")
            zone_header, zone_rows = convert.read_ascii_grid(os.path.join(source, "flowacc.asc"))
            reference = ("zones", zone_header, zone_rows, convert.valid_cells(zone_header, zone_rows))
            grids = convert.river_grids(source, reference)

        def values(name):
            return [line.split("\t") for line in grids[name].splitlines()[6:]]

        # 15 cells: no river; 1 km2: 2.5 m wide, 0.3 m deep; 4 km2: 2.5 * 2 = 5 m, 0.3 * 4^0.3 =
        # 0.4547 m; the outlet's 74.625 km2: 2.5 * 8.639 = 21.60 m, 0.3 * 3.647 = 1.09 m.
        self.assertEqual(values("river_width.asc"), [["-9999", "-9999", "2.5"], ["5", "21.6", "-9999"]])
        self.assertEqual(values("river_depth.asc"), [["-9999", "-9999", "0.3"], ["0.45", "1.09", "-9999"]])


if __name__ == "__main__":
    unittest.main()
