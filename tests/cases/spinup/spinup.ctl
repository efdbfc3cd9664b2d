$set $grids = input/
[output_interval]
24 message interval (h)
0 station warnings
0 unused
0 min_to_int_end
WriteAsciiGrids = 1
WriteDoubleGrids = 0

[output_list]
0

[coordinates]
47.3 latitude
9.4 longitude
15 reference meridian
0 time shift

[meteo_data_count]
1

[meteo_names]
temperature

[model_time]
24 start hour
1 start day
1 start month
2000 start year
24 end hour
3 end day
1 end month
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
0 control flag
1440 time step (min)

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
$grids//temperature.dat
none
temperature
0 write code
1 scaling factor
temperature.stat 2001
999 nodata
2 weight of inverse distance
1 fraction of the distance
100000 search radius (m)
0 anisotropy slope
1 anisotropy ratio
-100 lower limit
-100 replacement below
100 upper limit
100 replacement above
0 scenario use

[SpinUp]
1 on
0 3 pre-SpinUp, passes
1 grid to classify: elevation bands of 100 m, each over the rows of several instances
elevation_model 100 linear
