# Four variables from a station mesh of 6 x 6 points turned by 20 degrees, for two days; on the
# second day one point inside the grid reports nothing (a hole in the first file).
$set $input = input/
[output_interval]
24 message interval (h)
0 station warnings
0 unused
0 min_to_int_end
WriteAsciiGrids = 1
WriteDoubleGrids = 0
DefaultOutputDirectory = out/

[output_list]
0

[coordinates]
47.3 latitude (degrees north)
9.4 longitude (degrees east)
15 reference meridian (degrees east)
0 time shift (h)

[meteo_data_count]
4

[meteo_names]
temperature
precipitation
wind_speed
humidity

[model_time]
24 start hour
1 start day
1 start month
2000 start year
24 end hour
2 end day
1 end month
2000 end year

[zone_grid]
$input//zones.asc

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
0 do_it: 0 leaves precipitation uncorrected
0.5 threshold temperature (degC): above it rain, at or below it snow
1.1 rain factor constant
0.0 rain factor per m/s of wind speed
1.3 snow factor constant
0.0 snow factor per m/s of wind speed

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
5 interpolation method: bilinear on the station mesh
$input//temperature.dat
none
temperature.asc
3 write code: at the end of the run
1 scaling factor
temperature.stat 2001
999 nodata: station values below -999 are missing
2 weight of the inverse distance
1 fraction of inverse distance weighting
60000 maximum distance (m)
0 slope of the anisotropy axis (degrees; the mesh sets its own)
1 anisotropy ratio b/a
-60 lower limit
-60 value given below the lower limit
60 upper limit
60 value given above the upper limit
0 no scenario

[precipitation]
7 interpolation method: splines on the station mesh
$input//precipitation.dat
none
precipitation.asc
3 write code: at the end of the run
1 scaling factor
precipitation.stat 2001
999 nodata: station values below -999 are missing
2 weight of the inverse distance
1 fraction of inverse distance weighting
60000 maximum distance (m)
0 slope of the anisotropy axis (degrees; the mesh sets its own)
1 anisotropy ratio b/a
0 lower limit
0 value given below the lower limit
1000 upper limit
1000 value given above the upper limit
0 no scenario

[wind_speed]
6 interpolation method: bilinear, the second file times the elevation
$input//wind.dat
$input//wind2.dat
none
wind_speed.asc
3 write code: at the end of the run
1 scaling factor
wind_speed.stat 2001
999 nodata: station values below -999 are missing
2 weight of the inverse distance
1 fraction of inverse distance weighting
60000 maximum distance (m)
0 slope of the anisotropy axis (degrees; the mesh sets its own)
1 anisotropy ratio b/a
0 lower limit
0 value given below the lower limit
1000 upper limit
1000 value given above the upper limit
0 no scenario

[humidity]
8 interpolation method: splines, the second file times the elevation
$input//humidity.dat
$input//humidity2.dat
none
humidity.asc
3 write code: at the end of the run
1 scaling factor
humidity.stat 2001
999 nodata: station values below -999 are missing
2 weight of the inverse distance
1 fraction of inverse distance weighting
60000 maximum distance (m)
0 slope of the anisotropy axis (degrees; the mesh sets its own)
1 anisotropy ratio b/a
0 lower limit
0 value given below the lower limit
1000 upper limit
1000 value given above the upper limit
0 no scenario

