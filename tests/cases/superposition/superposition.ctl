# Two precipitation analyses superposed by region into the grid "precipitation": the western
# one in region 1, the eastern one in region 2, blended over a transition of 3 km; the grid
# is then corrected with the temperature of each cell (rain above 0.5 degC, else snow).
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
3

[meteo_names]
temperature
precip_a
precip_b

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
1
$input//regions.asc regression_regions fillcode = 0 writecode = 0

[landuse_table]
0

[soil_table]
0

[irrigation]
0 irrigation switch
1440 time step (min)

[region_transition_distance]
3000 transition distance between regions (m)

[radiation_correction]
0 control flag
1440 time step (min)

[variable_grids]
0

[precipitation_correction]
1 do_it: precipitation corrected for rain and snow
0.5 threshold temperature (degC): above it rain, at or below it snow
1.1 rain factor constant
0.0 rain factor per m/s of wind speed
1.3 snow factor constant
0.0 snow factor per m/s of wind speed

[RegionalSuperposition]
1 flow control
1440 time step (min)
NumberOfEntities = 1;
precipitation {
  entityinputgrid = precip_a; regions = 1, 2; weights = 1, 0;
  entityinputgrid = precip_b; regions = 1, 2; weights = 0, 1;
  outputgrid = precipitation.asc; writecode = 3;
  outputtable = precipitation.stat; statcode = 2001;
}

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
none
temperature.asc
3 write code: at the end of the run
1 scaling factor
temperature.stat 2001
9999 nodata: station values below -9999 are missing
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

[precip_a]
1 interpolation method: inverse distance weighting
$input//precip_a.dat
none
precip_a.asc
3 write code: at the end of the run
1 scaling factor
precip_a.stat 2001
9999 nodata: station values below -9999 are missing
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

[precip_b]
1 interpolation method: inverse distance weighting
$input//precip_b.dat
none
precip_b.asc
3 write code: at the end of the run
1 scaling factor
precip_b.stat 2001
9999 nodata: station values below -9999 are missing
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

