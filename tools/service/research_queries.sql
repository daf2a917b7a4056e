-- Three questions a researcher asks of the results that velorin-service serve stores, over
-- its tables velorin_results (one row per result, the record whole in "record") and
-- velorin_trials (one row per trial, the columns of the trial table).

-- Response times of the hits of the tests proper, by age band and test.
SELECT CASE
         WHEN age_years < 18 THEN '13-17'
         WHEN age_years < 30 THEN '18-29'
         WHEN age_years < 45 THEN '30-44'
         WHEN age_years < 55 THEN '45-54'
         ELSE '55-65'
       END AS age_band,
       test,
       count(*) AS hits,
       percentile_cont(0.5) WITHIN GROUP (ORDER BY response_time_ms) AS median_ms,
       round(avg(response_time_ms), 1) AS mean_ms,
       round(stddev_samp(response_time_ms), 1) AS sd_ms
FROM velorin_trials
WHERE phase = 'test' AND outcome = 'hit' AND age_years IS NOT NULL
GROUP BY age_band, test
ORDER BY age_band, test;

-- Accuracy of the tests proper: right answers in percent of the trials that have a result,
-- and the wrong answers by kind.
SELECT test,
       count(*) FILTER (WHERE outcome <> 'no_result') AS trials,
       round(100.0 * count(*) FILTER (WHERE outcome IN ('hit', 'correct_rejection'))
             / nullif(count(*) FILTER (WHERE outcome <> 'no_result'), 0), 1) AS accuracy_percent,
       count(*) FILTER (WHERE outcome = 'omission') AS omissions,
       count(*) FILTER (WHERE outcome = 'commission') AS commissions,
       count(*) FILTER (WHERE outcome = 'anticipation') AS anticipations
FROM velorin_trials
WHERE phase = 'test'
GROUP BY test
ORDER BY test;

-- Results received per clinician and month of the test, and how many were taken at home.
SELECT clinician,
       to_char(date_trunc('month', test_date), 'YYYY-MM') AS month,
       count(*) AS results,
       count(*) FILTER (WHERE mode = 'distanciel') AS at_home
FROM velorin_results
GROUP BY clinician, month
ORDER BY clinician, month;
