# Sitter at Appenzell: daily temperature and precipitation, 1990-1999, interpolated from eight
# elevation-band stations by inverse distance weighting, and the radiation correction by slope,
# aspect and terrain shadow. Run from examples/sitter/.
$set $input = input/
[output_interval]
8760 message interval (h)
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
3

[meteo_names]
temperature
precipitation
sunshine_duration

[model_time]
24 start hour
1 start day
1 start month
1990 start year
24 end hour
31 end day
12 end month
1999 end year

[zone_grid]
$input//subbasins.asc

[elevation_model]
$input//dem.asc

[standard_grids]
3
$input//slope_angle.asc slope_angle fillcode = 0 writecode = 0
$input//slope_aspect.asc slope_aspect fillcode = 0 writecode = 0
$input//flow_times.asc flow_times fillcode = 0 writecode = 0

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
1 control flag
1440 time step (min)
1 method of correction: slope, aspect and terrain shadow, temperature not corrected
corr_temperature corrected temperature grid (not made by method 1)
0 write code
0 scaling factor of the temperature correction (K)
radiation_correction radiation correction grid
60 write code: yearly means
shadow shadow grid
0 write code
1 computed every step
24 sub-intervals per step: hourly sun positions

[variable_grids]
0

[precipitation_correction]
0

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
1 interpolation method: inverse distance weighting
$input//temperature.dat
none regression file (not used by inverse distance weighting)
temperature
60 write code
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

[sunshine_duration]
1 interpolation method: inverse distance weighting
$input//sunshine_duration.dat
none regression file (not used by inverse distance weighting)
sunshine_duration
0 write code
0.01 scaling factor: percent to fraction
sunshine_duration.stat 0
9999 nodata: station values below -9999 are missing
2 weight of the inverse distance
1 fraction of inverse distance weighting
15000 maximum distance (m)
0 slope of the anisotropy axis (degrees)
1 anisotropy ratio b/a
0 lower limit
0 value given below the lower limit
1 upper limit
1 value given above the upper limit
0 no scenario

[precipitation]
1 interpolation method: inverse distance weighting
$input//precipitation.dat
none regression file (not used by inverse distance weighting)
precipitation
20 write code
1 scaling factor
precipitation.stat 2001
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
