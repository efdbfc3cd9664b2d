# surface_routing.ctl with the soil model's sub-step chosen by the model (method 3), whose
# section ends in four lines after the model-state file's name.
$set $grids = input/
[output_interval]
24 message interval (h)
0 station warnings
1 discharge unit: m3/s
0 min_to_int_end
WriteAsciiGrids = 1
WriteDoubleGrids = 0
DefaultOutputDirectory = out_soil_method3/

[output_list]
0

[coordinates]
47.3 latitude
9.4 longitude
15 reference meridian
0 time shift

[meteo_data_count]
5

[meteo_names]
temperature
precipitation
air_humidity
wind_speed
global_radiation

[model_time]
1 start hour
20 start day
6 start month
2000 start year
24 end hour
21 end day
6 end month
2000 end year

[zone_grid]
$grids//zones.asc

[elevation_model]
$grids//dem.asc

[standard_grids]
10
$grids//landuse.asc landuse fillcode = 0 writecode = 0
$grids//zones.asc zonegrid_soilmodel fillcode = 0 writecode = 0
$grids//soil.asc soil_types fillcode = 0 writecode = 0
$grids//flow_times.asc flow_times fillcode = 0 writecode = 0
none.asc albedo readcode = 0 defaultValue = 0.2 fillcode = 0
$grids//river_depth.asc river_depth fillcode = 0 writecode = 0
$grids//river_width.asc river_width fillcode = 0 writecode = 0
$grids//zones.asc river_links fillcode = 0 writecode = 0
none.asc SurfStorSiltingUp readcode = 0 defaultValue = 0 fillcode = 0 writecode = 0
none.asc concflux_tracer_1_input readcode = 0 defaultValue = 5 fillcode = 0

[landuse_table]
2
1 forest { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 1 120 270 366; Albedo = 0.12 0.12 0.12 0.12; rsc = 90 70 70 90;
  rs_interception = 30 30 30 30; rs_evaporation = 250 250 250 250; LAI = 4 6 6 4;
  Z0 = 1.5 1.5 1.5 1.5; VCF = 0.9 0.9 0.9 0.9; RootDepth = 1.2 1.2 1.2 1.2; AltDep = 0 0 0 0; }
2 grass { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 1 120 270 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 80 60 60 80;
  rs_interception = 20 20 20 20; rs_evaporation = 200 200 200 200; LAI = 1 3 3 1;
  Z0 = 0.05 0.1 0.1 0.05; VCF = 0.8 1 1 0.8; RootDepth = 0.3 0.4 0.4 0.3; AltDep = 0 0 0 0; }

[multilayer_landuse]
2
11 forest_over_grass { Landuse_Layers = 1, 2; k_extinct = 0.4; LAI_scale = 10; }
12 grass_only { Landuse_Layers = 2, -9999; }

[soil_table]
2
1 loam 25 35 1e-5 300 1 0.43 0.078 3.6 1.56 10 0.5 1000 0.8
2 sandy_loam 25 35 4e-5 300 1 0.41 0.065 7.5 1.89 10 0.5 1000 0.8

[soil_surface_groundwater_substeps]
1 sub-step per time step

[irrigation]
0 irrigation switch
60 time step (min)

[region_transition_distance]
0 transition distance between regions (m)

[radiation_correction]
0 control flag
60 time step (min)

[evapotranspiration]
1 control flag
60 time step (min)
1 method: Penman-Monteith
0.8 0.8 1.0 1.0 1.0 1.0 1.0 1.0 1.0 1.0 0.8 0.8
0.2 0.2 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.2 0.2
1.0 fk - coast factor of WENDLING (not used)
etp.asc potential transpiration grid
10 write code: sum over the run
etp.stat 2001
etr.asc real evapotranspiration
10 write code: sum over the run
etr.stat 2001
evap.asc potential soil evaporation
40
evap.stat 2001
evar.asc
0
evar.stat 0
evas.asc
0
evas.stat 0
eip.asc potential interception evaporation
40
eip.stat 2001
rgex.stat 2001
0.25 0.5 0.25 0.0 radiation ratio from sunshine: c0 c1 c2 c3
0.072 -0.808 1.749 -0.239 sunshine from radiation ratio: CS0 CS1 CS2 CS3
0.75 0.05 clear-sky transmissivity a b
1000 elevation scale of the temperature amplitude (m; daily steps only)
6 6 7 8 9 10 10 10 9 8 7 6 temperature amplitude (K; daily steps only)
0.6 0.1 day fraction and annual variability of the amplitude
cloudiness.stat 2001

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
60

[unsatzon_model]
1 control flag
60 time step (min)
3 method: sub-step chosen by the model
0 surface water interaction
0 ponding
0 drainage
0 clay layer
1e-8 k_sat of the clay layer (m/s)
2 ini_gw_level
qdrain.stat 0
gwstand.stat 2001
gwn.stat 2001
sb1.stat 2001
sb2.stat 2001
root.stat 0
infex.stat 2001
pond.stat 0
qd.stat 2001
qi.stat 2001
qb.stat 2001
qg.stat 2001
gwin.stat 0
gwex.stat 0
macro.stat 0
infilt.stat 2001
sb05.asc
0 write code
sb1.asc
0 write code
wurz.asc
0 write code
theta.stk
0 write code
hh.stk
0 write code
hgeo.stk
0 write code
qunten.stk
0 write code
gwstand.asc
0 write code
gwtheta.asc
0 write code
gwn.asc
0 write code
gwlevel.asc
0 write code
qdrain.asc
0 write code
satt.asc
0 write code
infex.asc
0 write code
qd.asc
0 write code
qi.asc
0 write code
deltagw.asc
0 write code
gwin.asc
0 write code
gwex.asc
0 write code
pond.asc
0 write code
uprise.asc
0 write code
percol.asc
0 write code
macro.asc
0 write code
irrig.asc
0 write code
3 4 control cell (row, column)
qbottom.txt
theta.txt
hhyd.txt
other.txt
etr.txt
interflow.txt
1 2 3 4 subbasin codes
2 4 2 4 kelsqd (h)
12 24 12 24 kelsqi (h)
2 2 2 2 drainage density
0.5 0.5 0.5 0.5 kelsqlat
0.01 0.02 0.01 0.02 QB-Red.Faktor
0.1 0.1 0.1 0.1 SnowRunoff_fraction
0 read grids
state.txt
60 shortest sub-step (s)
substeps.stat 2001
substeps.asc
0 write code

[routing_model]
1 control flag
60 time step (min)
1 5000 20 4 qmin qmax (l/s/km2), w-q table intervals, sub-intervals
routed_discharge.stat 2001 routed discharge at the subbasin outlets
none.txt observed discharge
0 column descriptors
0 fit offset
TG 2 (AE= 3.75, AF= 1)
TG 3 (AE= 2.5, AF= 1)
TG 4 (AE= 2.25, AF= 1)
TG 1 (AE= 3.0, AF= 1)
OL 2 (kh= 1, kv= 5, Bh= 5, Bv= 40, Th= 1, Mh= 30, Mv= 15, I= 0.005, L= 6000, AE= 3.75)
OL 3 (kh= 1, kv= 5, Bh= 5, Bv= 40, Th= 1, Mh= 30, Mv= 15, I= 0.005, L= 4000, AE= 2.5)
OL 4 (kh= 1, kv= 5, Bh= 5, Bv= 40, Th= 1, Mh= 30, Mv= 15, I= 0.005, L= 8000, AE= 2.25)
end of the routing descriptions

[SurfaceRoutingModel]
1 control flag
60 time step (min)
2 method: the terrain's steepest sector
qdsr.stat 2001
qisr.stat 2001
qbsr.stat 2001
qgsr.stat 2001
velocity.stk
0 write code
fluxes.stk
0 write code
0.001 maximum iteration error of the wake length (m)
20 maximum iteration steps of the wake length
1e-6 maximum iteration error of the velocity (m/s)
50 maximum iteration steps of the velocity
60 shortest routing sub-step (s)
600 longest routing sub-step (s)
0.01 flow depth from which crops add friction (m)
1 rill concentration factor
0 read grids
storage.stat 2001

[substance_transport]
1
Chloride non_radioactive non_evaporating min_conc = 0 max_conc = 1000 mg/l soilini = 5 gwini = 5 statcode = 2001 gridcode = 1 path = ./ statext = sta gridext = asc

[temperature]
1 interpolation method: inverse distance weighting
$grids//temperature.dat
none regression file (not used by inverse distance weighting)
temperature
0 write code
1 scaling factor
temperature.stat 0
999 nodata
2 weight of inverse distance
1 fraction of inverse distance weighting
100000 search radius (m)
0 anisotropy slope
1 anisotropy ratio
-60 lower limit
-60 replacement below
50 upper limit
50 replacement above
0 scenario use

[precipitation]
1 interpolation method: inverse distance weighting
$grids//precipitation.dat
none regression file (not used by inverse distance weighting)
precipitation
10 write code: sum over the run
1 scaling factor
precipitation.stat 0
999 nodata
2 weight of inverse distance
1 fraction of inverse distance weighting
100000 search radius (m)
0 anisotropy slope
1 anisotropy ratio
0 lower limit
0 replacement below
200 upper limit
200 replacement above
0 scenario use

[air_humidity]
1 interpolation method: inverse distance weighting
$grids//air_humidity.dat
none regression file (not used by inverse distance weighting)
air_humidity
0 write code
1 scaling factor
air_humidity.stat 0
999 nodata
2 weight of inverse distance
1 fraction of inverse distance weighting
100000 search radius (m)
0 anisotropy slope
1 anisotropy ratio
0 lower limit
0 replacement below
1 upper limit
1 replacement above
0 scenario use

[wind_speed]
1 interpolation method: inverse distance weighting
$grids//wind_speed.dat
none regression file (not used by inverse distance weighting)
wind_speed
0 write code
1 scaling factor
wind_speed.stat 0
999 nodata
2 weight of inverse distance
1 fraction of inverse distance weighting
100000 search radius (m)
0 anisotropy slope
1 anisotropy ratio
0 lower limit
0 replacement below
60 upper limit
60 replacement above
0 scenario use

[global_radiation]
1 interpolation method: inverse distance weighting
$grids//global_radiation.dat
none regression file (not used by inverse distance weighting)
global_radiation
0 write code
1 scaling factor
global_radiation.stat 0
999 nodata
2 weight of inverse distance
1 fraction of inverse distance weighting
100000 search radius (m)
0 anisotropy slope
1 anisotropy ratio
0 lower limit
0 replacement below
1400 upper limit
1400 replacement above
0 scenario use
