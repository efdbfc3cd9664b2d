# A winter of daily steps over frozen ground (written by make_input.py from winter.ctl.in):
# heat method 12, pre-SpinUp 1; eight days of frost with rain on days 5 and 7, then
# eight days of thaw.
$set $grids = input/
[output_interval]
240 message interval (h)
0 station warnings
0 unused
0 min_to_int_end
WriteAsciiGrids = 1
WriteDoubleGrids = 0
DefaultOutputDirectory = out_m12_prespinup/

[output_list]
0

[coordinates]
46.5 latitude (degrees north)
8.0 longitude (degrees east)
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
2001 start year
24 end hour
16 end day
1 end month
2001 end year

[zone_grid]
$grids//zones.asc

[elevation_model]
$grids//dem.asc

[standard_grids]
4
$grids//zones.asc zonegrid_soilmodel fillcode = 0 writecode = 0
none.asc landuse readcode = 0 defaultValue = 1 fillcode = 0 writecode = 0
none.asc albedo readcode = 0 defaultValue = 0.2 fillcode = 0 writecode = 0
none.asc soil_types readcode = 0 defaultValue = 1 fillcode = 0 writecode = 0

[landuse_table]
1
1 meadow { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
  JulDays = 1 150 270 366; Albedo = 0.2 0.2 0.2 0.2; rsc = 100 70 70 100;
  rs_interception = 20 20 20 20; rs_evaporation = 250 250 250 250; LAI = 0.5 2 2 0.5;
  Z0 = 0.01 0.02 0.02 0.01; VCF = 0.5 0.8 0.8 0.5; RootDepth = 0.2 0.3 0.3 0.2; AltDep = 0 0 0 0; }

[soil_table]
1
1 loam { method = MultipleHorizons; layers = 20; thickness = 0.1; ksat = 2.89e-6;
  theta_sat = 0.43; theta_res = 0.078; alpha = 3.6; Par_n = 1.56; }

[irrigation]
0 irrigation switch
1440 time step (min)

[region_transition_distance]
0 transition distance between regions (m)

[radiation_correction]
0 control flag
1440 time step (min)

[evapotranspiration]
1 control flag
1440 time step (min)
2 method: HAMON
1 1 1 1 1 1 1 1 1 1 1 1
0.2 0.2 0.21 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.2 0.2
1.0 fk: coast factor of WENDLING (not used by HAMON)
etp.asc
0 write code
etp.stat 0
etr.asc
10 write code: sum over the run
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
0.25 0.5 0.25 0.0 radiation ratio from sunshine (not used by HAMON)
0.072 -0.808 1.749 -0.239 sunshine from radiation ratio (not used by HAMON)
0.75 0.05 clear-sky transmissivity a b (not used by HAMON)
1000 elevation scale of the temperature amplitude (m; not used by HAMON)
6 6 7 8 9 10 10 10 9 8 7 6 temperature amplitude (K; not used by HAMON)
0.6 0.1 day fraction and annual variability of the amplitude (not used by HAMON)
cloudiness.stat 0

[variable_grids]
0

[precipitation_correction]
0 do_it: 0 leaves precipitation uncorrected
0.5 threshold temperature (degC)
1.0 rain factor constant
0.0 rain factor per m/s of wind speed
1.0 snow factor constant
0.0 snow factor per m/s of wind speed

[RegionalSuperposition]
0
1440

[unsatzon_model]
1 control flag
1440 time step (min)
2 method: fixed step
0 surface water interaction
0 ponding
0 drainage
0 clay layer
1e-8 k_sat of the clay layer (m/s; not used without the clay layer)
2 ini_gw_level: a cold start places the water table in the middle of the profile
qdrain.stat 0
gwstand.stat 0
gwn.stat 0
sb1.stat 0
sb2.stat 0
root.stat 0
infex.stat 2001 daily infiltration excess
pond.stat 0
qd.stat 0
qi.stat 0
qb.stat 0
qg.stat 2001 daily subbasin means
gwin.stat 0
gwex.stat 0
macro.stat 0
infilt.stat 0
sb05.asc
0 write code
sb1.asc
0 write code
wurz.asc
0 write code
theta.stk
3 write code: at the end of the run, for a warm start
hh.stk
3 write code: at the end of the run, for a warm start
hgeo.stk
3 write code: at the end of the run, for a warm start
qunten.stk
0 write code
gwstand.asc
3 write code: at the end of the run, for a warm start
gwtheta.asc
3 write code: at the end of the run, for a warm start
gwn.asc
0 write code
gwlevel.asc
3 write code: at the end of the run, for a warm start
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
3 write code: at the end of the run, for a warm start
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
2 2 control cell (row, column)
qbottom.txt
theta.txt
hhyd.txt
other.txt
etr.txt
interflow.txt
1 subbasin code
12 kelsqd (h)
96 kelsqi (h)
2 drainage density
0.5 kelsqlat (m)
10 QB-Red.Faktor
0.2 SnowRunoff_fraction
0 read control: 0 cold start, 1 warm from the state of InitialStateDirectory
state.txt

[heat_transfer]
1 control flag
12 method
0 unused
0 unused
2 dTModLowBoundBase: lower-boundary temperature at 0 m (degC)
0 dTModLapseRate (K/m): the same 2 degC at the cells' 500 m
800 dTModCDrySoil (J/(kg K))
1500 dTModRhoDrySoil (kg/m3)
0.58 dTModLamDrySoil (W/(m K))
1e-10 dTModKmin
0.5562 dTModLamWat (W/(m K))
2.33 dTModLamIce (W/(m K))
4187 dTModCWater (J/(kg K))
1940 dTModCIce20 (J/(kg K))
2090 dTModCIce0 (J/(kg K))
334000 dTModLatHeat (J/kg)
1000 dTModRhoWater (kg/m3)
1.22 dTModFactor
0.5 dTModSEForStat
60 dTModShortestStep (s)
3600 dTModLongestStep (s)
1 dTModNFactorFreezing
1 dTModNFactorThawing
temper.txt
thaw.stat 2001 daily thaw depth
temper.stk
3 write code: at the end of the run
thaw.asc
3 write code: at the end of the run

[SpinUp]
1 on
1 1 pre-SpinUp, passes
1 grid to classify: the twelve cells, alike, form one unit over every instance's rows
elevation_model 100 linear

[routing_model]
0 control flag
1440 time step (min)

[substance_transport]
0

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
