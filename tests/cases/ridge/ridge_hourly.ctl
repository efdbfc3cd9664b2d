# A ridge on 10 February 2000, hourly: shadows and the temperature correction.
$set $grids = input/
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
47.3 latitude
9.4 longitude
15 reference meridian
0 time shift

[meteo_data_count]
2

[meteo_names]
temperature
sunshine_duration

[model_time]
1 start hour
10 start day
2 start month
2000 start year
24 end hour
10 end day
2 end month
2000 end year

[zone_grid]
$grids//zones.asc

[elevation_model]
$grids//dem.asc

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
1 control flag
60 time step (min)
2 method of correction: shadows and temperature
tkorr_h corrected temperature grid
80 write code: daily means
2 scaling factor k of the temperature correction (K)
exkorr_h radiation correction grid
80 write code: daily means
shadow_h shadow grid
80 write code: daily means, the share of the day in shadow
1 computed every step
4 sub-intervals per step

[variable_grids]
0

[precipitation_correction]
0 do_it: 0 leaves precipitation uncorrected
0.5 threshold temperature (degC): above it rain, at or below it snow
1.0 rain factor constant
0.0 rain factor per m/s of wind speed
1.0 snow factor constant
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
1 interpolation method: inverse distance weighting
$grids//temperature_hourly.dat
none regression file
temperature
0 write code
1 scaling factor
temperature.stat 0
9999 nodata
2 weight of the inverse distance
1 fraction of inverse distance weighting
5000 maximum distance (m)
0 slope of the anisotropy axis (degrees)
1 anisotropy ratio b/a
-60
-60
50
50
0 no scenario

[sunshine_duration]
1 interpolation method: inverse distance weighting
$grids//sunshine_hourly.dat
none regression file
sunshine_duration
0 write code
1 scaling factor
sunshine_duration.stat 0
9999 nodata
2 weight of the inverse distance
1 fraction of inverse distance weighting
5000 maximum distance (m)
0 slope of the anisotropy axis (degrees)
1 anisotropy ratio b/a
0
0
1
1
0 no scenario
