# Second half of interception_before (April and May 1990), starting from the states of the first.
# Grid names are read behind InitialStateDirectory as well, station files are not.
$set $grids = ../input/
$set $stations = input/
[output_interval]
720 message interval (h)
0 station warnings
0 unused
0 min_to_int_end
WriteAsciiGrids = 0
WriteDoubleGrids = 1
DefaultOutputDirectory = out_second/
InitialStateDirectory = out_first/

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
4 start month
1990 start year
24 end hour
31 end day
5 end month
1990 end year

[zone_grid]
$grids//subbasins.asc

[elevation_model]
$grids//dem.asc

[standard_grids]
6
$grids//slope_angle.asc slope_angle fillcode = 0 writecode = 0
$grids//slope_aspect.asc slope_aspect fillcode = 0 writecode = 0
$grids//subbasins.asc zonegrid_soilmodel fillcode = 0 writecode = 0
none.asc deposition_index readcode = 0 defaultValue = 0.2 fillcode = 0 writecode = 0
none.asc landuse readcode = 0 defaultValue = 1 fillcode = 0 writecode = 0
none.asc albedo readcode = 0 defaultValue = 0.23 fillcode = 0 writecode = 0

[landuse_table]
1
1 grassland { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 1 110 280 366; Albedo = 0.23 0.23 0.23 0.23; rsc = 100 70 70 100;
  rs_interception = 20 20 20 20; rs_evaporation = 250 250 250 250; LAI = 1 3.5 3.5 1;
  Z0 = 0.01 0.03 0.03 0.01; VCF = 0.8 1 1 0.8; RootDepth = 0.3 0.4 0.4 0.3; AltDep = 0 0 0 0; }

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

[evapotranspiration]
1 control flag
1440 time step (min)
2 method: HAMON (the example has neither humidity nor wind for Penman-Monteith)
1 1 1 1 1 1 1 1 1 1 1 1
0.2 0.2 0.21 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.2 0.2
1.0 fk: coast factor of WENDLING (HAUDE's fh above and fk are not used by HAMON)
etp.asc potential evapotranspiration
20 write code: yearly sums
etp.stat 2001 daily subbasin means
etr.asc
0
etr.stat 0
evap.asc
0
evap.stat 0
evar.asc
0
evar.stat 0
evas.asc
0
evas.stat 0
eip.asc
0
eip.stat 0
rgex.stat 0
0.25 0.5 0.25 0.0 radiation ratio from sunshine: c0 c1 c2 c3 (not used by HAMON)
0.072 -0.808 1.749 -0.239 sunshine from radiation ratio: CS0 CS1 CS2 CS3 (not used by HAMON)
0.75 0.05 clear-sky transmissivity a b (not used by HAMON)
1000 elevation scale of the temperature amplitude (m; not used by HAMON)
6 6 7 8 9 10 10 10 9 8 7 6 temperature amplitude (K; not used by HAMON)
0.6 0.1 day fraction and annual variability of the amplitude (not used by HAMON)
cloudiness.stat 0

[snow_model]
1 control flag
1440 time step (min)
1 method: temperature index (the data have no wind)
1.0 transzone: half width of the rain/snow transition (K)
1.0 T0R: rain/snow threshold (deg C): all snow at 0, all rain at 2 deg C
0.0 T0: melt threshold (deg C)
0.1 CWH: liquid water held, fraction of the solid storage
0.5 CRFR refreezing coefficient (not used by method 1)
3.0 C0 degree-day factor (mm/(deg C day))
2.0 C1 (not used by method 1)
0.5 C2 (not used by method 1)
0.01 z0 (not used)
1.0 RMFMIN (not used by method 1)
2.5 RMFMAX (not used by method 1)
0.5 ALBsnow_min: albedo of old snow
0.9 ALBsnow_max: albedo of fresh snow
rain.asc
0
rain.stat 0
snowfall.asc
20 write code: yearly sums
snowfall.stat 0
snow_days.grd
3 write code: at the end of the run
snow_days.stat 0
snow_age.grd
3
snow_age.stat 0
albedo.stat 0
snow_outflow.asc
0
before_snow_outflow.stat 2001 daily subbasin means
snow_melt.asc
0
snow_melt.stat 0
snow_solid.grd
3
snow_liquid.grd
3
before_snow_storage.stat 2001 daily subbasin means
before_snow_storage.grd
3 write code: at the end of the run
1 the snow states from the first run

[interception_model]
1 control flag
1440 time step (min)
11 method: before snow, evaporating up to the potential transpiration
before_throughfall.grd throughfall of the lowest layer
10 write code: sum over the run
before_throughfall.stat 2001 daily subbasin means
before_evaporation.grd interception evaporation
10 write code: sum over the run
before_evaporation.stat 0
before_interception.grd interception storage
3 write code: at the end of the run
before_interception.stat 2001 daily subbasin means
0.3 maximum water layer thickness (mm per unit of leaf area index) where the land use gives no IntercepCap
1 storages read from the grids of the first run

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
$stations//temperature.dat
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
$stations//sunshine_duration.dat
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
$stations//precipitation.dat
none regression file (not used by inverse distance weighting)
precipitation
10 write code: sum over the run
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

