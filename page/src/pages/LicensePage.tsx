import { useAppState } from '../state';
import { PageColumn } from './PageColumn';

export function LicensePage() {
  const { navigate } = useAppState();
  return (
    <PageColumn>
      <h1 class="page-heading">License Agreement</h1>
      <button type="button" class="btn-primary btn-block" onClick={() => navigate('questionnaire')}>
        Continue
      </button>
    </PageColumn>
  );
}
