# The Sitter basin for six days of January 1990: precipitation read from the grids of a list, the
# last one repeated where the list names -9999, and corrected on the grid with the temperature of
# each cell.
$set $input = input/
[output_interval]
720 message interval (h)
0 station warnings
0 unused
0 min_to_int_end
WriteAsciiGrids = 1
WriteDoubleGrids = 0
DefaultOutputDirectory = out/

[output_list]
0

[coordinates]
47.29 latitude (degrees north)
9.41 longitude (degrees east)
15 reference meridian (degrees east)
0 time shift (h)

[meteo_data_count]
2

[meteo_names]
temperature
precipitation

[model_time]
24 start hour
1 start day
1 start month
1990 start year
24 end hour
6 end day
1 end month
1990 end year

[zone_grid]
$input//subbasins.asc

[elevation_model]
$input//dem.asc

[standard_grids]
0

[landuse_table]
0

[soil_table]
0

[irrigation]
0 irrigation switch
1440 time step (min)

[region_transition_distance]
0 transition distance between regions (m)

[radiation_correction]
0 control flag
1440 time step (min)

[variable_grids]
0

[precipitation_correction]
1 do_it: precipitation corrected for wind and snow
0.5 threshold temperature (degC): above it rain, at or below it snow
1.1 rain factor constant
0.05 rain factor per m/s of wind speed (the Sitter data have no wind: 0 m/s)
1.3 snow factor constant
0.1 snow factor per m/s of wind speed

[RegionalSuperposition]
0
1440

[unsatzon_model]
0
1440

[routing_model]
0
1440

[substance_transport]
0

[temperature]
10 interpolation method: elevation profile fitted to the stations at every step
$input//temperature.dat
0 3000 100 0 10 inversions L and U (m), tolerance (m), overlap, cluster range (m): one line through the stations above 0 m
temperature
0 write code
1 scaling factor
temperature.stat 2001
9999 nodata: station values below -9999 are missing
2 weight of the inverse distance
1 fraction of inverse distance weighting
15000 maximum distance (m)
0 slope of the anisotropy axis (degrees)
1 anisotropy ratio b/a
-60 lower limit
-60 value given below the lower limit
50 upper limit
50 value given above the upper limit
0 no scenario

[precipitation]
9 interpolation method: grids read from the list
$input//precipitation_grids.txt
8.916787e-5 0.0767528404 127 6e-6 0.098 GIF mapping (not used by ASCII grids)
precipitation_list.asc
3 write code: at the end of the run
1 scaling factor
precipitation_list.stat 2001
9999 nodata: station values below -9999 are missing
2 weight of the inverse distance
1 fraction of inverse distance weighting
15000 maximum distance (m)
0 slope of the anisotropy axis (degrees)
1 anisotropy ratio b/a
0 lower limit
0 value given below the lower limit
1000 upper limit
1000 value given above the upper limit
0 no scenario
